import { useMemo, useState } from 'preact/hooks';
import { call } from '../api';
import { useConsole, useLive } from '../context';
import { isDesktop } from '../derived';
import type { CaptionLine, LineLatency } from '../types';
import { ClockIcon } from './icons';

const STAGES: { key: keyof LineLatency; label: string }[] = [
  { key: 'captureMs', label: '采集' },
  { key: 'sttMs', label: '识别' },
  { key: 'mtMs', label: '翻译' },
  { key: 'ttsMs', label: '合成' },
];

function seconds(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

function localTime(created: number): string {
  return new Date(created).toLocaleTimeString('zh-CN', { hour12: false });
}

function Split({ latency, stages }: { latency: LineLatency; stages: typeof STAGES }) {
  return (
    <span class="latency-bar" aria-hidden="true">
      {stages.map(({ key }) => (
        <span key={key} class={`seg ${key}`} style={{ flexGrow: latency[key] }} />
      ))}
    </span>
  );
}

// A chip with the total and a small bar of where the time went; hovering or focusing it
// shows the figures.
function Latency({ latency }: { latency: LineLatency }) {
  const stages = STAGES.filter(({ key }) => typeof latency[key] === 'number');
  const total = latency.totalMs ?? stages.reduce((sum, { key }) => sum + (latency[key] ?? 0), 0);
  if (stages.length === 0 && latency.totalMs === undefined) return null;
  const split = stages.map(({ key, label }) => `${label} ${seconds(latency[key]!)}`).join(' · ');
  return (
    <span class="latency" tabIndex={0} aria-label={`延迟 ${seconds(total)}${split ? `（${split}）` : ''}`}>
      <ClockIcon />
      {seconds(total)}
      {stages.length > 0 && <Split latency={latency} stages={stages} />}
      {stages.length > 0 && (
        <span class="latency-pop" role="tooltip">
          <Split latency={latency} stages={stages} />
          {stages.map(({ key, label }) => (
            <span key={key} class="latency-row">
              <i class={`dot ${key}`} />
              {label}
              <b>{seconds(latency[key]!)}</b>
            </span>
          ))}
        </span>
      )}
    </span>
  );
}

function Entry({ line }: { line: CaptionLine }) {
  const peer = line.speaker === 'peer';
  return (
    <li class={peer ? 'history-entry peer' : 'history-entry'}>
      <div class="history-head">
        <span class="who">
          {peer ? '对方' : '我'} · {localTime(line.created)}
        </span>
        <span class="status">{line.state}</span>
        {line.latency && <Latency latency={line.latency} />}
      </div>
      <p class="history-source" lang={line.sourceLanguage}>
        {line.source}
      </p>
      {line.target !== '' && (
        <p class="history-target" lang={line.targetLanguage || (peer ? 'zh' : 'en')}>
          {line.target}
        </p>
      )}
      {line.reason !== '' && <p class="caption-reason">{line.reason}</p>}
    </li>
  );
}

type Exported = { path: string } | { error: string } | null;

// The history as a caption file for video editors and players, saved where the user says.
function ExportBar() {
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Exported>(null);
  const save = async (format: 'srt' | 'vtt') => {
    setBusy(true);
    setOutcome(null);
    const answer = await call('export_captions', { format });
    setBusy(false);
    if ('error' in answer) return setOutcome({ error: answer.error });
    if (answer.ok && typeof answer.ok.path === 'string') setOutcome({ path: answer.ok.path });
  };
  return (
    <div class="history-export">
      <div class="button-row">
        <span class="hint">导出双语字幕</span>
        <button type="button" class="button" disabled={busy} onClick={() => void save('srt')}>
          导出 SRT
        </button>
        <button type="button" class="button" disabled={busy} onClick={() => void save('vtt')}>
          导出 WebVTT
        </button>
      </div>
      {outcome && 'path' in outcome && <p class="feedback">已导出到 {outcome.path}</p>}
      {outcome && 'error' in outcome && <p class="feedback error">{outcome.error}</p>}
    </div>
  );
}

export function HistoryView() {
  const { platform } = useConsole();
  const { lines } = useLive();
  // The level and the draft change with every refresh of a run; the list only with a line.
  const entries = useMemo(() => [...lines].reverse().map((line) => <Entry key={line.id} line={line} />), [lines]);
  if (lines.length === 0) {
    return (
      <div class="empty">
        <h2>暂无会话记录</h2>
        <p>{isDesktop(platform) ? '开始翻译后可查看原文和译文。' : '提交文字后可查看原文和译文。'}</p>
      </div>
    );
  }
  return (
    <div class="history-view">
      {isDesktop(platform) && <ExportBar />}
      <ol class="history">{entries}</ol>
    </div>
  );
}
