import { useMemo, useState } from 'preact/hooks';
import { call } from '../api';
import { useLive } from '../context';
import { seconds } from '../delay';
import type { CaptionLine, LineLatency } from '../types';
import { ClockIcon } from './icons';

type Share = 'queuedMs' | 'translationMs' | 'synthesisMs';

// The shares of the delay, in the order they happen.
const SHARES: { key: Share; label: string }[] = [
  { key: 'queuedMs', label: '排队' },
  { key: 'translationMs', label: '翻译' },
  { key: 'synthesisMs', label: '合成' },
];

// A sentence that waited for none shows no wait.
function sharesOf(latency: LineLatency) {
  return SHARES.filter(({ key }) => typeof latency[key] === 'number' && (key !== 'queuedMs' || latency[key] > 0));
}

function localTime(created: number): string {
  return new Date(created).toLocaleTimeString('zh-CN', { hour12: false });
}

function Split({ latency, shares }: { latency: LineLatency; shares: typeof SHARES }) {
  return (
    <span class="latency-bar" aria-hidden="true">
      {shares.map(({ key }) => (
        <span key={key} class={`seg ${key}`} style={{ flexGrow: latency[key] }} />
      ))}
    </span>
  );
}

// Where a delay went, share by share, and the recogniser's share, which comes before the
// final text and so is not in the delay, set apart; also the dock's tooltip.
export function LatencyShares({ latency }: { latency: LineLatency }) {
  const shares = sharesOf(latency);
  const recognition = latency.recognitionMs;
  return (
    <>
      <Split latency={latency} shares={shares} />
      {shares.map(({ key, label }) => (
        <span key={key} class="latency-row">
          <i class={`dot ${key}`} />
          {label}
          <b>{seconds(latency[key])}</b>
        </span>
      ))}
      {recognition !== undefined && (
        <span class="latency-row before">
          <i class="dot recognitionMs" />
          识别（定稿前）
          <b>{seconds(recognition)}</b>
        </span>
      )}
    </>
  );
}

// A chip with the delay (from the sentence's final text to the first sample of its speech)
// and a small bar of where that time went; hovering or focusing it shows the figures.
function Latency({ latency }: { latency: LineLatency }) {
  const shares = sharesOf(latency);
  const recognition = latency.recognitionMs;
  const parts = shares.map(({ key, label }) => `${label} ${seconds(latency[key])}`);
  if (recognition !== undefined) parts.push(`识别（定稿前） ${seconds(recognition)}`);
  return (
    <span class="latency" tabIndex={0} aria-label={`延迟 ${seconds(latency.delayMs)}（${parts.join(' · ')}）`}>
      <ClockIcon />
      {seconds(latency.delayMs)}
      <Split latency={latency} shares={shares} />
      <span class="latency-pop" role="tooltip">
        <LatencyShares latency={latency} />
      </span>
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
  const { lines } = useLive();
  // The level and the draft change with every refresh of a run; the list only with a line.
  const entries = useMemo(() => [...lines].reverse().map((line) => <Entry key={line.id} line={line} />), [lines]);
  if (lines.length === 0) {
    return (
      <div class="empty">
        <h2>暂无会话记录</h2>
        <p>开始翻译后可查看原文和译文。</p>
      </div>
    );
  }
  return (
    <div class="history-view">
      <ExportBar />
      <ol class="history">{entries}</ol>
    </div>
  );
}
