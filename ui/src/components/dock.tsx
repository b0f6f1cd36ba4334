import { chooseLanguage } from '../actions';
import { call } from '../api';
import { useConsole, useLive } from '../context';
import { isHold, isLocked } from '../derived';
import { outputButton } from '../output';
import { DelayMeter } from './delayMeter';
import { HoldButton } from './holdButton';
import { BookIcon, EarIcon, GearIcon, MicIcon, SpeakerIcon, VoiceIcon, WindowIcon } from './icons';
import { LanguagePicker } from './languagePicker';
import { useLibraries } from './libraries';
import { DockMenu } from './menu';
import { LevelMeter } from './meter';
import { useVoices } from './voices';

function GlossaryMenu({ disabled }: { disabled: boolean }) {
  const { go } = useConsole();
  const { shown, selected, choose } = useLibraries();
  return (
    <DockMenu
      label="术语库"
      caption={selected?.name ?? '关'}
      icon={<BookIcon />}
      disabled={disabled}
      entries={[
        { id: '', label: '关闭术语库', checked: !selected },
        ...shown.map((library) => ({ id: library.id, label: library.name, checked: library === selected })),
      ]}
      footer={{ label: '管理术语库…', onSelect: () => go('translation', 'glossary') }}
      onChoose={(id) => void choose(shown.find((library) => library.id === id))}
    />
  );
}

function VoiceMenu({ disabled }: { disabled: boolean }) {
  const { channel, state, go } = useConsole();
  const { catalog, native } = useVoices(state.preferences.targetLanguage);
  const voiceId = state.preferences.voiceId;
  const voices = [...native, ...catalog];
  const chosen = voices.find((voice) => voice.id === voiceId);
  return (
    <DockMenu
      label="播出音色"
      caption={chosen?.name ?? (voiceId ? '已选音色' : '默认音色')}
      icon={<VoiceIcon />}
      disabled={disabled}
      entries={[
        { id: '', label: '引擎默认音色', checked: voiceId === '' },
        ...voices.map((voice) => ({ id: voice.id, label: voice.name, checked: voice.id === voiceId })),
      ]}
      footer={{ label: '管理音色…', onSelect: () => go('translation', 'voice') }}
      onChoose={(id) => void channel.savePreferences((current) => (current.voiceId === id ? undefined : { ...current, voiceId: id }))}
    />
  );
}

function PeerMenu({ disabled }: { disabled: boolean }) {
  const { channel, snapshot, apps, loadApps } = useConsole();
  const known = apps.list.find((app) => app.id === snapshot.peerAppId);
  const unknown = snapshot.peerAppId !== '' && !known;
  const status = apps.loading ? '正在读取应用…' : apps.error || (apps.list.length === 0 ? '暂无可听译的应用' : undefined);
  return (
    <DockMenu
      label="对方听译"
      caption={known?.name ?? (unknown ? '当前应用' : '关')}
      icon={<EarIcon />}
      disabled={disabled}
      onOpen={() => void loadApps()}
      entries={[
        { id: '', label: '关闭听译', checked: snapshot.peerAppId === '' },
        ...(unknown ? [{ id: snapshot.peerAppId, label: '当前应用', checked: true }] : []),
        ...apps.list.map((app) => ({ id: app.id, label: app.name, checked: app.id === snapshot.peerAppId })),
      ]}
      {...(status ? { status } : {})}
      onChoose={(id) => void channel.send({ action: 'peer', id })}
    />
  );
}

function TalkModeSwitch({ disabled }: { disabled: boolean }) {
  const { channel, state, snapshot } = useConsole();
  const hold = isHold(state.preferences);
  const setMode = (talkMode: 'continuous' | 'hold') =>
    void channel.savePreferences((current) => (current.talkMode === talkMode ? undefined : { ...current, talkMode }));
  return (
    <div class="talk-mode" role="group" aria-label="说话模式">
      <button type="button" aria-label="切换到持续翻译模式" aria-pressed={!hold} disabled={disabled} onClick={() => setMode('continuous')}>
        持续翻译
      </button>
      <button type="button" aria-label="切换到按住说话模式" aria-pressed={hold} disabled={disabled} onClick={() => setMode('hold')}>
        按住说话
      </button>
      {hold && snapshot.pttHotkey && <kbd class="keycap">F4</kbd>}
    </div>
  );
}

function MainButton() {
  const { channel, snapshot, state } = useConsole();
  if (isHold(state.preferences)) {
    return <HoldButton listening={snapshot.listening} hotkey={snapshot.pttHotkey} send={(action) => channel.send({ action })} />;
  }
  const label = snapshot.requesting ? '取消连接' : snapshot.listening ? '停止翻译' : '开始翻译';
  const live = snapshot.listening || snapshot.requesting;
  return (
    <button
      type="button"
      class={live ? 'main-button live' : 'main-button'}
      disabled={snapshot.testingOutput}
      onClick={() => void channel.send({ action: 'listen' })}
    >
      {live ? <span class="stop-square" aria-hidden="true" /> : <MicIcon />}
      <span>{label}</span>
    </button>
  );
}

function OutputButton() {
  const { channel, snapshot, go } = useConsole();
  const button = outputButton(snapshot);
  const press = () => (button.press === 'audio-view' ? go('audio') : void channel.send({ action: button.press }));
  const speaking = !snapshot.muted && !snapshot.testingOutput;
  return (
    <button type="button" class={speaking ? 'tool-button on-air' : 'tool-button'} title={button.tooltip} onClick={press}>
      <SpeakerIcon muted={snapshot.muted} />
      <span class="tool-label">{button.label}</span>
    </button>
  );
}

function InputLevel() {
  const { level, listening } = useLive();
  return <LevelMeter level={level} active={listening} />;
}

export function Dock() {
  const { channel, snapshot, state, view, go, setMessage, store } = useConsole();
  const locked = isLocked(snapshot);
  const settingsFrozen = locked || state.saving;
  const { sourceLanguage, targetLanguage } = state.preferences;
  const input = snapshot.inputs.find((device) => device.id === snapshot.inputId);
  const studio = view === 'studio';
  const openCaptions = async () => {
    const outcome = await call('open_captions');
    if ('error' in outcome) setMessage(outcome.error);
  };
  return (
    <footer class="dock" aria-label="翻译控制台">
      {studio && (
        <div class="dock-strip">
          <div class="pair">
            <LanguagePicker
              label="源语言"
              code={sourceLanguage}
              disabled={settingsFrozen}
              onChoose={(code) => void chooseLanguage(channel, store, 'source', code)}
            />
            <span class="pair-arrow" aria-hidden="true">
              →
            </span>
            <LanguagePicker
              label="目标语言"
              code={targetLanguage}
              disabled={settingsFrozen}
              onChoose={(code) => void chooseLanguage(channel, store, 'target', code)}
            />
          </div>
          <GlossaryMenu disabled={settingsFrozen} />
          <VoiceMenu disabled={settingsFrozen} />
          <PeerMenu disabled={state.saving} />
          <span class="spacer" />
          <TalkModeSwitch disabled={settingsFrozen} />
        </div>
      )}
      <div class="dock-controls">
        <div class="dock-side">
          <DockMenu
            label="麦克风"
            caption={input?.name ?? '选择输入设备'}
            icon={<MicIcon />}
            iconOnly
            disabled={snapshot.listening || snapshot.requesting || snapshot.testingOutput}
            entries={snapshot.inputs.map((device) => ({ id: device.id, label: device.name, checked: device.id === snapshot.inputId }))}
            {...(snapshot.inputs.length === 0 ? { status: '未找到麦克风' } : {})}
            footer={{ label: '音频设备…', onSelect: () => go('audio') }}
            onChoose={(id) => void channel.send({ action: 'input', id })}
          />
          <InputLevel />
          {studio && <DelayMeter />}
        </div>
        <MainButton />
        <div class="dock-side end">
          <OutputButton />
          {studio && (
            <>
              <button type="button" class="tool-button" onClick={() => void openCaptions()}>
                <WindowIcon />
                <span class="tool-label">悬浮窗</span>
              </button>
              <button type="button" class="tool-button" onClick={() => go('translation')}>
                <GearIcon />
                <span class="tool-label">设置</span>
              </button>
            </>
          )}
        </div>
      </div>
    </footer>
  );
}
