import { useEffect, useRef } from 'preact/hooks';
import { HoldSequencer } from '../hold';
import { MicIcon } from './icons';

interface Props {
  listening: boolean;
  hotkey: boolean;
  send(action: 'ptt_down' | 'ptt_up'): Promise<unknown>;
}

const isHoldKey = (event: KeyboardEvent) => event.key === ' ' || event.key === 'Enter';

// Push-to-talk on screen: every way a hold can end (release, cancel, lost capture, lost
// focus, hidden page, the button going away) lets go.
export function HoldButton({ listening, hotkey, send }: Props) {
  const sendRef = useRef(send);
  sendRef.current = send;
  const sequencer = useRef(new HoldSequencer((action) => sendRef.current(action))).current;

  useEffect(() => {
    const release = () => sequencer.set(false);
    const onVisibility = () => {
      if (document.hidden) release();
    };
    window.addEventListener('blur', release);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('blur', release);
      document.removeEventListener('visibilitychange', onVisibility);
      release();
    };
  }, [sequencer]);

  const release = () => sequencer.set(false);
  return (
    <button
      type="button"
      class={listening ? 'main-button hold pressed' : 'main-button hold'}
      aria-pressed={listening}
      title={hotkey ? '按住按钮或全局 F4 说话，松开后翻译' : '按住按钮说话，松开后翻译'}
      onPointerDown={(event) => {
        if (!event.isPrimary || event.button !== 0) return;
        event.currentTarget.setPointerCapture(event.pointerId);
        sequencer.set(true);
      }}
      onPointerUp={release}
      onPointerCancel={release}
      onLostPointerCapture={release}
      onBlur={release}
      onKeyDown={(event) => {
        if (!isHoldKey(event)) return;
        event.preventDefault();
        if (!event.repeat) sequencer.set(true);
      }}
      onKeyUp={(event) => {
        if (!isHoldKey(event)) return;
        event.preventDefault();
        release();
      }}
      onContextMenu={(event) => event.preventDefault()}
    >
      <MicIcon />
      <span>{listening ? '松开后翻译' : '按住说话'}</span>
    </button>
  );
}
