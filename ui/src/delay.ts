import type { LineLatency, RunDelay } from './types';

// How long the audience waits, as the dock judges it: under 1.5 s goes unnoticed, under
// 3 s is felt, beyond that the voice trails the streamer.
export const PROMPT_MS = 1500;
export const SLOW_MS = 3000;

export type DelayLevel = 'prompt' | 'slow' | 'late';

export function delayLevel(ms: number): DelayLevel {
  return ms < PROMPT_MS ? 'prompt' : ms < SLOW_MS ? 'slow' : 'late';
}

const LEVEL_WORDS: Record<DelayLevel, string> = { prompt: '顺畅', slow: '偏慢', late: '过慢' };

// A delay as the history shows it.
export function seconds(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

// Hundredths cut, not rounded, so that a figure in green never reads "1.50 s".
function figureText(ms: number): string {
  return `${(Math.floor(ms / 10) / 100).toFixed(2)} s`;
}

export interface DelayFigure {
  label: string;
  text: string;
  // No level while nothing was spoken yet, or once the run is over (the figures are dimmed).
  level?: DelayLevel;
}

export interface DelayIndicator {
  live: boolean;
  last: DelayFigure;
  median: DelayFigure;
  sentences: number;
  split?: LineLatency;
  // The figures and their levels in words, for a screen reader.
  description: string;
}

// Hidden until a microphone run starts; a run that is over keeps its figures, dimmed, until
// the next one, so that between two presses of a hold-mode run, or after stopping, the
// streamer can still read how it went.
export function delayIndicator(run: RunDelay): DelayIndicator | null {
  if (!run.running && run.sentences === 0) return null;
  const figure = (label: string, ms: number | undefined): DelayFigure => {
    if (ms === undefined) return { label, text: '—' };
    const text = figureText(ms);
    return run.running ? { label, text, level: delayLevel(ms) } : { label, text };
  };
  const last = figure('上句', run.last?.delayMs);
  const median = figure('中位', run.medianMs);
  const spoken = (value: DelayFigure) =>
    value.text === '—' ? `${value.label}暂无` : `${value.label} ${value.text}${value.level ? `（${LEVEL_WORDS[value.level]}）` : ''}`;
  const description = `${run.running ? '本次' : '上次'}收音的译音延迟：${spoken(last)}，${spoken(median)}，共 ${run.sentences} 句`;
  return { live: run.running, last, median, sentences: run.sentences, ...(run.last ? { split: run.last } : {}), description };
}
