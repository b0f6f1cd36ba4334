import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../api';
import type { Outcome } from '../bridge';
import { useConsole } from '../context';
import { presentOutput } from '../derived';
import { languageName } from '../languages';
import type { SpeechConfig } from '../types';
import { KeyField } from './keyField';

// The id of the cable the program makes itself; only that one may be removed from here.
export const OWN_CABLE_ID = 'parlox_virtual_cable';

// Makes a virtual cable when there is none and selects it; removes the program's own.
function CableButtons() {
  const { channel, snapshot } = useConsole();
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');
  const hasCable = snapshot.outputs.some((device) => device.isVirtualCable);
  const own = snapshot.outputs.find((device) => device.id === OWN_CABLE_ID);
  const run = async (send: () => Promise<Outcome<unknown>>, then: (answer: unknown) => Promise<unknown>) => {
    setBusy(true);
    setProblem('');
    const outcome = await send();
    if ('error' in outcome) setProblem(outcome.error);
    else await then(outcome.ok);
    setBusy(false);
  };
  const create = () =>
    run(
      () => call('create_virtual_cable'),
      async (cable) => {
        const id = (cable as { id?: unknown } | null)?.id;
        await channel.send(typeof id === 'string' ? { action: 'output', id } : { action: 'refresh' });
      },
    );
  const remove = (id: string) =>
    run(
      () => call('remove_virtual_cable', { id }),
      () => channel.send({ action: 'refresh' }),
    );
  return (
    <>
      {!hasCable && (
        <button type="button" class="button primary" disabled={busy} onClick={() => void create()}>
          创建虚拟声卡
        </button>
      )}
      {own && (
        <button type="button" class="button danger" disabled={busy} onClick={() => void remove(own.id)}>
          移除虚拟声卡
        </button>
      )}
      {problem !== '' && <p class="feedback error">{problem}</p>}
    </>
  );
}

function Routing() {
  const { channel, snapshot, texts, loadApps } = useConsole();
  const output = presentOutput(snapshot);
  const inputKnown = snapshot.inputs.some((device) => device.id === snapshot.inputId);
  const canTest = !!output && !snapshot.testingOutput && !snapshot.listening && !snapshot.requesting && snapshot.muted;
  return (
    <section class="panel">
      <h2>音频路由</h2>
      <div class="row">
        <label class="field grow">
          <span>实体麦克风</span>
          <select
            value={inputKnown ? snapshot.inputId : ''}
            onChange={(event) => void channel.send({ action: 'input', id: event.currentTarget.value })}
          >
            {!inputKnown && (
              <option value="" disabled>
                请选择可用设备
              </option>
            )}
            {snapshot.inputs.map((device) => (
              <option key={device.id} value={device.id}>
                {device.name}
              </option>
            ))}
          </select>
        </label>
        <label class="field grow">
          <span>译音输出</span>
          <select value={snapshot.outputId} onChange={(event) => void channel.send({ action: 'output', id: event.currentTarget.value })}>
            <option value="" disabled>
              选择虚拟麦克风
            </option>
            {snapshot.outputId !== '' && !output && <option value={snapshot.outputId}>设备已断开</option>}
            {snapshot.outputs.map((device) => (
              <option key={device.id} value={device.id}>
                {device.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p class="hint">{texts.cableHint}</p>
      {texts.cableCommand !== '' && <code class="command">{texts.cableCommand}</code>}
      <div class="button-row">
        <button
          type="button"
          class="button"
          onClick={() => {
            void channel.send({ action: 'refresh' });
            void loadApps();
          }}
        >
          刷新设备
        </button>
        {texts.oneClickCable && <CableButtons />}
        <button type="button" class="button" disabled={!canTest} onClick={() => void channel.send({ action: 'test_output' })}>
          {snapshot.testingOutput ? '正在输出测试音…' : '发送测试音'}
        </button>
      </div>
      {output && <p class="hint">停止收音并静音后，可发送 1 秒测试音，检查直播软件是否收到所选设备的信号。</p>}
    </section>
  );
}

function PeerListening() {
  const { channel, snapshot, state, texts, apps } = useConsole();
  const source = languageName(state.preferences.sourceLanguage);
  const target = languageName(state.preferences.targetLanguage);
  const known = apps.list.some((app) => app.id === snapshot.peerAppId);
  return (
    <section class="panel">
      <h2>听译对方</h2>
      <p class="hint">
        选择应用后即开始听译，将对方的{target}翻成{source}字幕。{texts.peerNote}
      </p>
      <label class="field">
        <span>收听应用</span>
        <select value={snapshot.peerAppId} onChange={(event) => void channel.send({ action: 'peer', id: event.currentTarget.value })}>
          <option value="">关闭听译</option>
          {snapshot.peerAppId !== '' && !known && <option value={snapshot.peerAppId}>当前应用</option>}
          {apps.list.map((app) => (
            <option key={app.id} value={app.id}>
              {app.name}
            </option>
          ))}
        </select>
      </label>
      {apps.error !== '' && <p class="feedback error">{apps.error}</p>}
      {snapshot.peerStatus !== '' && (
        <p class="peer-status">
          <span class="live-dot" aria-hidden="true" />
          {snapshot.peerStatus} · {target} → {source}
        </p>
      )}
    </section>
  );
}

// How a key slot reads in the list: a local server needs no key, so it is never "to do".
function slotState(entry: SpeechConfig['engines'][number]): string {
  if (entry.configured) return '已配置';
  return entry.keyOptional ? 'Key 可选' : '待配置';
}

function SpeechServices() {
  const { channel, texts } = useConsole();
  const [config, setConfig] = useState<SpeechConfig | null>(null);
  const [problem, setProblem] = useState('');
  const [engine, setEngine] = useState('');
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState('');

  const load = async () => {
    const outcome = await channel.query('speech_config');
    if ('error' in outcome) return setProblem(outcome.error);
    setProblem('');
    const engines = Array.isArray(outcome.ok?.engines) ? outcome.ok.engines : [];
    setConfig({ path: String(outcome.ok?.path ?? ''), engines });
    setEngine((chosen) =>
      engines.some((entry) => entry.id === chosen)
        ? chosen
        : ((engines.find((entry) => !entry.configured && !entry.keyOptional) ?? engines[0])?.id ?? ''),
    );
  };
  useEffect(() => void load(), []);

  const save = async () => {
    setBusy(true);
    setSaved('');
    const accepted = await channel.send({ action: 'speech_key', id: engine, key });
    setBusy(false);
    if (!accepted) return;
    setKey('');
    await load();
    setSaved(texts.vaultSaved);
  };

  return (
    <section class="panel">
      <h2>语音服务</h2>
      <p class="hint">麦克风和所选应用的音频使用配置的识别与翻译服务。开启译音时还会使用语音合成服务。</p>
      {config && <p class="hint">模型配置文件 {config.path}。已填写在文件中的 Key 优先使用。</p>}
      {problem !== '' && <p class="feedback error">{problem}</p>}
      <div class="row">
        <label class="field">
          <span>服务</span>
          <select value={engine} onChange={(event) => setEngine(event.currentTarget.value)}>
            {(config?.engines ?? []).map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.id} · {slotState(entry)}
              </option>
            ))}
          </select>
        </label>
        <KeyField value={key} onInput={setKey} />
        <button type="button" class="button" disabled={busy || key.trim() === '' || engine === ''} onClick={() => void save()}>
          保存凭证
        </button>
      </div>
      {saved !== '' && <p class="feedback">{saved}</p>}
    </section>
  );
}

// The live captions as an OBS browser source: the overlay's address, to paste into OBS, and
// a new one for when it got out.
function Overlay() {
  const [url, setUrl] = useState('');
  const [problem, setProblem] = useState('');
  const [copied, setCopied] = useState(false);
  const [renewing, setRenewing] = useState(false);
  const [renewal, setRenewal] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    void call('overlay_url').then((outcome) => {
      if ('error' in outcome) setProblem(outcome.error);
      else if (typeof outcome.ok === 'string') setUrl(outcome.ok);
    });
  }, []);
  // "已复制" tells what just happened, and goes back once that is past.
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      // Where the web view gives the page no clipboard, copying the selection still works.
      field.current?.select();
      document.execCommand('copy');
    }
    setCopied(true);
  };
  const renew = async () => {
    setRenewing(true);
    const outcome = await call('overlay_new_address');
    setRenewing(false);
    if ('error' in outcome) {
      setRenewal(outcome.error);
    } else if (typeof outcome.ok === 'string') {
      setUrl(outcome.ok);
      setCopied(false);
      setRenewal('已生成新地址，旧地址不再可用。请把新地址粘贴到 OBS。');
    }
  };
  return (
    <section class="panel">
      <h2>OBS 字幕叠加</h2>
      <p class="hint">
        在 OBS 中添加“浏览器”来源，粘贴下面的地址（宽 1920、高
        1080），字幕会随翻译实时出现在画面底部，背景透明。地址只在本机有效，请勿公开；重启帕洛后地址不变。
      </p>
      {problem !== '' ? (
        <p class="feedback error">{problem}</p>
      ) : (
        <div class="copy-field">
          <input ref={field} type="text" readOnly value={url} aria-label="字幕叠加地址" onFocus={(event) => event.currentTarget.select()} />
          <button type="button" class="button" disabled={url === ''} onClick={() => void copy()}>
            {copied ? '已复制' : '复制地址'}
          </button>
          <button type="button" class="button" disabled={url === '' || renewing} onClick={() => void renew()}>
            生成新地址
          </button>
        </div>
      )}
      {renewal !== '' && <p class="feedback">{renewal}</p>}
      <p class="hint">
        可在地址末尾加参数调整样式：<code>&amp;size=48</code> 字号，<code>&amp;color=white</code>、
        <code>&amp;translationColor=%23ffd75e</code> 颜色，<code>&amp;show=translation</code> 只显示译文（source 只显示原文），
        <code>&amp;lines=1</code> 显示的行数，<code>&amp;background=black</code> 背景。
      </p>
    </section>
  );
}

export function AudioView() {
  const { loadApps } = useConsole();
  useEffect(() => void loadApps(), [loadApps]);
  return (
    <div class="settings">
      <Routing />
      <Overlay />
      <PeerListening />
      <SpeechServices />
    </div>
  );
}
