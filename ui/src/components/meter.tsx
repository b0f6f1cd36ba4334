// The input level as a bar. The core reports the RMS where full scale is 1; speech sits
// far below that, so the bar follows decibels from -60 dBFS (empty) to 0 (full).
export function levelFraction(rms: number): number {
  if (!(rms > 0)) return 0;
  const db = 20 * Math.log10(rms);
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

export function LevelMeter({ level, active }: { level: number; active: boolean }) {
  const fraction = active ? levelFraction(level) : 0;
  return (
    <div
      class={active ? 'meter active' : 'meter'}
      role="meter"
      aria-label="输入音量"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(fraction * 100)}
    >
      <div class="meter-fill" style={{ transform: `scaleX(${fraction.toFixed(3)})` }} />
    </div>
  );
}
