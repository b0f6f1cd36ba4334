import { useEffect, useRef, useState } from 'preact/hooks';
import { Mark } from './icons';

// Outside the desktop shell the page is a demonstration of the idea. It talks to a local
// streaming service when one answers on this origin, and stays offline otherwise.

interface Segment {
  id: number;
  text: string;
  held?: boolean;
}

const PRESETS = ['欢迎来到直播间，今天给大家带来新品。', '这款产品起订量是一百件，交货期两周。', '有问题可以在评论区留言，我会一一回答。'];
const BACKLOG_MS = 5000;

type Incoming =
  | { type: 'source.draft' | 'source.final' | 'translation.ready'; text?: string }
  | { type: 'quality.hold'; text?: string }
  | { type: 'session.muted'; muted?: boolean }
  | { type: 'queue.update'; count?: number; delayMs?: number };

function socketAddress(sessionId: string): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/v1/sessions/${encodeURIComponent(sessionId)}/ws`;
}

function Meter({ label, value }: { label: string; value: number }) {
  return (
    <div class="preview-meter">
      <span>{label}</span>
      <div class="meter active">
        <div class="meter-fill" style={{ transform: `scaleX(${value})` }} />
      </div>
    </div>
  );
}

export function Preview() {
  const [online, setOnline] = useState(false);
  const [draft, setDraft] = useState('');
  const [sources, setSources] = useState<Segment[]>([]);
  const [targets, setTargets] = useState<Segment[]>([]);
  const [muted, setMuted] = useState(false);
  const [queue, setQueue] = useState({ count: 0, delayMs: 0 });
  const [text, setText] = useState('');
  const socket = useRef<WebSocket | null>(null);
  const nextId = useRef(0);

  useEffect(() => {
    let closed = false;
    const receive = (message: Incoming) => {
      const segment = (held = false): Segment => ({ id: nextId.current++, text: 'text' in message ? (message.text ?? '') : '', held });
      switch (message.type) {
        case 'source.draft':
          return setDraft(message.text ?? '');
        case 'source.final':
          setDraft('');
          return setSources((list) => [...list, segment()].slice(-50));
        case 'translation.ready':
          return setTargets((list) => [...list, segment()].slice(-50));
        case 'quality.hold':
          return setTargets((list) => [...list, segment(true)].slice(-50));
        case 'session.muted':
          return setMuted(message.muted === true);
        case 'queue.update':
          return setQueue({ count: message.count ?? 0, delayMs: message.delayMs ?? 0 });
      }
    };
    void (async () => {
      try {
        const response = await fetch('/v1/sessions', { method: 'POST' });
        if (!response.ok) return;
        const { id } = (await response.json()) as { id?: string };
        if (closed || typeof id !== 'string') return;
        const ws = new WebSocket(socketAddress(id));
        ws.onopen = () => setOnline(true);
        ws.onclose = () => setOnline(false);
        ws.onmessage = (event) => {
          try {
            receive(JSON.parse(String(event.data)) as Incoming);
          } catch {
            // A malformed message is skipped; the stream goes on.
          }
        };
        socket.current = ws;
      } catch {
        // No service: the preview stays offline.
      }
    })();
    return () => {
      closed = true;
      socket.current?.close();
    };
  }, []);

  const sendSpeech = () => {
    const speech = text.trim();
    if (!speech) return;
    if (online) socket.current?.send(JSON.stringify({ type: 'source.speech', text: speech }));
    else setSources((list) => [...list, { id: nextId.current++, text: speech }]);
    setText('');
  };
  const toggleMute = () => {
    const next = !muted;
    setMuted(next);
    if (online) socket.current?.send(JSON.stringify({ type: 'action.mute', muted: next }));
  };

  return (
    <div class="preview">
      <header class="preview-head">
        <Mark size={30} />
        <h1>帕洛 Parlox</h1>
        <span class="badge">Studio MVP v1.0</span>
        <span class={online ? 'connection online' : 'connection'}>{online ? '已连接本地服务' : '离线状态 (单机演示)'}</span>
      </header>
      <p class="preview-sub">中文开口 · 外语播出 · 关键事实先校验再入音轨</p>
      <div class="preview-top">
        <div class="panel">
          <Meter label="输入麦克风" value={0.62} />
          <Meter label="监听耳机" value={0.48} />
          <Meter label="译音虚拟麦" value={muted ? 0 : 0.55} />
        </div>
        <div class="panel">
          <h2>播出队列缓冲</h2>
          <p>排队片段: {queue.count} 个</p>
          <p>累计延迟 {(queue.delayMs / 1000).toFixed(1)} 秒</p>
          {queue.delayMs > BACKLOG_MS && <p class="feedback error">排队积压 &gt; 5秒 请放慢语速</p>}
          <button type="button" class={muted ? 'button danger' : 'button'} onClick={toggleMute}>
            {muted ? '已硬静音' : '一键静音'}
          </button>
        </div>
      </div>
      <div class="preview-columns">
        <section class="panel">
          <h2>中文源识别（主播专属）</h2>
          {sources.map((segment) => (
            <p key={segment.id}>{segment.text}</p>
          ))}
          {draft !== '' && <p class="caption-draft">{draft}</p>}
        </section>
        <section class="panel">
          <h2>外语帕洛音轨（OBS / 观众端）</h2>
          {targets.map((segment) => (
            <p key={segment.id} class={segment.held ? 'caption-reason' : undefined}>
              {segment.text}
            </p>
          ))}
        </section>
      </div>
      <div class="preview-compose">
        <div class="button-row">
          {PRESETS.map((preset) => (
            <button type="button" key={preset} class="chip" onClick={() => setText(preset)}>
              {preset}
            </button>
          ))}
        </div>
        <div class="row">
          <input
            class="grow"
            type="text"
            value={text}
            maxLength={500}
            onInput={(event) => setText(event.currentTarget.value)}
            onKeyDown={(event) => event.key === 'Enter' && !event.isComposing && sendSpeech()}
          />
          <button type="button" class="button primary" onClick={sendSpeech}>
            发送
          </button>
        </div>
      </div>
    </div>
  );
}
