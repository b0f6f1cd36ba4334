import { useConsole } from '../context';
import { type DelayFigure, delayIndicator, PROMPT_MS, SLOW_MS } from '../delay';
import { LatencyShares } from './history';
import { ClockIcon } from './icons';

function Figure({ figure }: { figure: DelayFigure }) {
  return (
    <span class={figure.level ? `delay-figure ${figure.level}` : 'delay-figure'}>
      <small>{figure.label}</small>
      {figure.text}
    </span>
  );
}

// How long the audience waits for the voice in this microphone run: the last sentence's
// delay from its final text to its first sample of speech, and the run's median, each in
// the colour of its level; the tooltip names the stages the last one went through.
export function DelayMeter() {
  const { snapshot } = useConsole();
  const indicator = delayIndicator(snapshot.runDelay);
  if (!indicator) return null;
  return (
    <span class={indicator.live ? 'delay-meter' : 'delay-meter idle'} tabIndex={0} aria-label={indicator.description}>
      <ClockIcon />
      <Figure figure={indicator.last} />
      <Figure figure={indicator.median} />
      <span class="latency-pop delay-pop" role="tooltip">
        <strong>{indicator.live ? '本次收音的译音延迟' : '上次收音的译音延迟'}</strong>
        <span class="delay-note">从一句定稿到它的首个译音样本写入输出，分排队、翻译、合成三段。</span>
        {indicator.split && (
          <>
            <span class="latency-row">
              上句<b>{indicator.last.text}</b>
            </span>
            <LatencyShares latency={indicator.split} />
          </>
        )}
        <span class="latency-row delay-median">
          中位（共 {indicator.sentences} 句）<b>{indicator.median.text}</b>
        </span>
        <span class="delay-note">
          绿 &lt; {PROMPT_MS / 1000} s · 琥珀 &lt; {SLOW_MS / 1000} s · 红 ≥ {SLOW_MS / 1000} s
        </span>
      </span>
    </span>
  );
}
