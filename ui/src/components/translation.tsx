import { useEffect, useState } from 'preact/hooks';
import { chooseLanguage, swapLanguages } from '../actions';
import { call } from '../api';
import { useConsole } from '../context';
import { isLocked } from '../derived';
import type { Answered } from '../channel';
import type { CloneStep, Consent, Voice } from '../types';
import { FeedbackLine, sayAnswer, useFeedback } from './feedback';
import { GlossarySection } from './glossary';
import { KeyField } from './keyField';
import { useVoices } from './voices';

function LanguageSection() {
  const { channel, state, store, languages, loadLanguages } = useConsole();
  const { sourceLanguage, targetLanguage, talkMode } = state.preferences;
  const [feedback, say] = useFeedback();
  const saved = (answered: Promise<Answered>) => void answered.then((outcome) => sayAnswer(say, outcome));
  useEffect(loadLanguages, [loadLanguages]);
  useEffect(() => {
    if (languages.error) say(languages.error, true);
  }, [languages.error]);
  const options = languages.options ?? [sourceLanguage, targetLanguage].map((code) => ({ code, name: code }));
  const languageSelect = (label: string, side: 'source' | 'target', value: string) => (
    <label class="field">
      <span>{label}</span>
      <select value={value} onChange={(event) => saved(chooseLanguage(channel, store, side, event.currentTarget.value))}>
        {options.map((option) => (
          <option key={option.code} value={option.code}>
            {option.name}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <section class="panel" id="section-language">
      <h2>语言与收音</h2>
      <div class="row">
        {languageSelect('我说的语言', 'source', sourceLanguage)}
        <button type="button" class="button swap" onClick={() => saved(swapLanguages(channel, store))}>
          交换语言
        </button>
        {languageSelect('译成的语言', 'target', targetLanguage)}
        <label class="field">
          <span>收音方式</span>
          <select
            value={talkMode}
            onChange={(event) => {
              const mode = event.currentTarget.value === 'hold' ? 'hold' : 'continuous';
              saved(channel.trySavePreferences((current) => ({ ...current, talkMode: mode })));
            }}
          >
            <option value="continuous">持续翻译</option>
            <option value="hold">按住说话</option>
          </select>
        </label>
      </div>
      <FeedbackLine feedback={feedback} />
    </section>
  );
}

const CLONE_STEPS: Record<CloneStep, string> = {
  idle: '正在准备…',
  choosing: '正在选择录音…',
  checking: '正在检查录音…',
  uploading: '正在上传录音…',
  cloning: '正在克隆声音…',
};

// Shows how far a running clone has come instead of a frozen button.
function useCloneProgress(running: boolean): string {
  const [step, setStep] = useState<CloneStep>('idle');
  useEffect(() => {
    if (!running) return;
    setStep('idle');
    let current = true;
    const poll = async () => {
      const outcome = await call('voice_clone_progress');
      if (current && 'ok' in outcome && outcome.ok && outcome.ok.step in CLONE_STEPS) setStep(outcome.ok.step);
    };
    void poll();
    const timer = setInterval(() => void poll(), 400);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [running]);
  return CLONE_STEPS[step];
}

function CloneVoice({ onCloned }: { onCloned(voice: Voice): void }) {
  const { channel, state, bumpCatalog } = useConsole();
  const [consent, setConsent] = useState<Consent | null>(null);
  const [agreed, setAgreed] = useState(false);
  const [running, setRunning] = useState(false);
  const [feedback, say] = useFeedback();
  const progress = useCloneProgress(running);

  useEffect(() => {
    void call('voice_consent').then((outcome) => {
      if ('ok' in outcome && outcome.ok) setConsent(outcome.ok);
      else if ('error' in outcome) say(outcome.error, true);
    });
  }, []);

  const clone = async () => {
    if (!consent) return;
    const voiceBefore = state.preferences.voiceId;
    say('');
    setRunning(true);
    const outcome = await call('voice_clone', { consentVersion: consent.version });
    setRunning(false);
    if ('error' in outcome) return say(outcome.error, true);
    const voice = outcome.ok;
    if (!voice) return;
    bumpCatalog();
    setAgreed(false);
    onCloned(voice);
    const chosen = await channel.savePreferences((current) =>
      current.voiceId === voiceBefore ? { ...current, voiceId: voice.id } : undefined,
    );
    say(chosen ? `克隆完成，已选用「${voice.name}」。` : '音色已创建，可在音色列表选用。');
  };

  return (
    <details class="disclosure">
      <summary>克隆声音</summary>
      <p class="hint">选择 10 秒至 5 分钟、最大 20 MB 的 WAV 录音，交给 MiniMax 创建音色。创建后可用于译音播出。</p>
      <label class="consent">
        <input
          type="checkbox"
          checked={agreed}
          disabled={!consent || running}
          onChange={(event) => setAgreed(event.currentTarget.checked)}
        />
        <span>{consent?.text ?? ''}</span>
      </label>
      <button type="button" class="button primary" disabled={!consent || !agreed || running} onClick={() => void clone()}>
        {running ? progress : '选择录音并克隆'}
      </button>
      <FeedbackLine feedback={feedback} />
    </details>
  );
}

function MinimaxKey() {
  const [purpose, setPurpose] = useState<'speech' | 'clone'>('speech');
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [feedback, say] = useFeedback();
  const save = async () => {
    say('');
    setBusy(true);
    const outcome = await call('voice_save_key', { key: key.trim(), purpose });
    setBusy(false);
    if ('error' in outcome) return say(outcome.error, true);
    setKey('');
    say('凭证已保存到系统凭据库。');
  };
  return (
    <details class="disclosure">
      <summary>配置 MiniMax 凭证</summary>
      <div class="row">
        <label class="field">
          <span>用途</span>
          <select value={purpose} onChange={(event) => setPurpose(event.currentTarget.value === 'clone' ? 'clone' : 'speech')}>
            <option value="speech">语音合成</option>
            <option value="clone">声音克隆（按量付费）</option>
          </select>
        </label>
        <KeyField value={key} onInput={setKey} />
        <button type="button" class="button" disabled={busy || key.trim() === ''} onClick={() => void save()}>
          保存 MiniMax 凭证
        </button>
      </div>
      <FeedbackLine feedback={feedback} />
    </details>
  );
}

function VoiceSection() {
  const { channel, state } = useConsole();
  const { catalog, native, error, setCatalog } = useVoices(state.preferences.targetLanguage);
  const [refreshing, setRefreshing] = useState(false);
  const [feedback, say] = useFeedback();
  const voiceId = state.preferences.voiceId;

  useEffect(() => {
    if (error) say(error, true);
  }, [error]);

  const refresh = async () => {
    say('');
    setRefreshing(true);
    const outcome = await call('voice_refresh');
    setRefreshing(false);
    if ('error' in outcome) return say(outcome.error, true);
    setCatalog(Array.isArray(outcome.ok) ? outcome.ok : []);
    say('云端音色已刷新。');
  };

  const listed = voiceId === '' || native.some((voice) => voice.id === voiceId) || catalog.some((voice) => voice.id === voiceId);
  return (
    <section class="panel" id="section-voice">
      <h2>播出音色</h2>
      <div class="row">
        <label class="field grow">
          <span>音色</span>
          <select
            value={voiceId}
            onChange={(event) => {
              const id = event.currentTarget.value;
              void channel.trySavePreferences((current) => ({ ...current, voiceId: id })).then((outcome) => sayAnswer(say, outcome));
            }}
          >
            <option value="">引擎默认音色</option>
            {!listed && <option value={voiceId}>{voiceId}</option>}
            {native.length > 0 && (
              <optgroup label="系统音色">
                {native.map((voice) => (
                  <option key={voice.id} value={voice.id}>
                    {voice.name}
                  </option>
                ))}
              </optgroup>
            )}
            <optgroup label="MiniMax 云端音色">
              {catalog.map((voice) => (
                <option key={voice.id} value={voice.id}>
                  {voice.name}
                </option>
              ))}
            </optgroup>
          </select>
        </label>
        <button type="button" class="button" disabled={refreshing} onClick={() => void refresh()}>
          {refreshing ? '正在刷新…' : '刷新云端音色'}
        </button>
      </div>
      <FeedbackLine feedback={feedback} />
      <MinimaxKey />
      <CloneVoice onCloned={(voice) => setCatalog((list) => (list.some((known) => known.id === voice.id) ? list : [...list, voice]))} />
    </section>
  );
}

export function TranslationView() {
  const { snapshot, state, section } = useConsole();
  const locked = isLocked(snapshot);

  useEffect(() => {
    if (section) document.getElementById(`section-${section}`)?.scrollIntoView({ block: 'start' });
  }, [section]);

  return (
    <div class="settings">
      {locked && <p class="locked-note">结束当前收音、听译和播出后可修改翻译设置。</p>}
      <fieldset class="settings-body" disabled={locked || state.saving}>
        <LanguageSection />
        <VoiceSection />
        <GlossarySection />
      </fieldset>
    </div>
  );
}
