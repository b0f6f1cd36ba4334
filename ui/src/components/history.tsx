import { useConsole } from '../context';
import { isDesktop } from '../derived';
import type { CaptionLine, LineLatency } from '../types';
import { ClockIcon } from './icons';

const STAGES: { key: keyof LineLatency; label: string }[] = [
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

// A chip with the total; hovering or focusing it shows where the time went.
function Latency({ latency }: { latency: LineLatency }) {
  const stages = STAGES.filter(({ key }) => typeof latency[key] === 'number');
  const total = latency.totalMs ?? stages.reduce((sum, { key }) => sum + (latency[key] ?? 0), 0);
  if (stages.length === 0 && latency.totalMs === undefined) return null;
  const split = stages.map(({ key, label }) => `${label} ${seconds(latency[key]!)}`).join(' · ');
  return (
    <span class="latency" tabIndex={0} aria-label={`延迟 ${seconds(total)}${split ? `（${split}）` : ''}`}>
      <ClockIcon />
      {seconds(total)}
      {stages.length > 0 && (
        <span class="latency-pop" role="tooltip">
          <span class="latency-bar">
            {stages.map(({ key }) => (
              <span key={key} class={`seg ${key}`} style={{ flexGrow: latency[key] }} />
            ))}
          </span>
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

export function HistoryView() {
  const { snapshot, platform } = useConsole();
  if (snapshot.lines.length === 0) {
    return (
      <div class="empty">
        <h2>暂无会话记录</h2>
        <p>{isDesktop(platform) ? '开始翻译后可查看原文和译文。' : '提交文字后可查看原文和译文。'}</p>
      </div>
    );
  }
  return (
    <ol class="history">
      {[...snapshot.lines].reverse().map((line) => (
        <Entry key={line.id} line={line} />
      ))}
    </ol>
  );
}
