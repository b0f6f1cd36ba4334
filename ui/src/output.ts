import { presentOutput } from './derived';
import type { SteadySnapshot } from './types';

export interface OutputButton {
  label: string;
  // What pressing it does: a studio action, or opening the audio view to pick a device.
  press: 'mute' | 'unmute' | 'audio-view';
  tooltip?: string;
}

export function outputButton(snapshot: SteadySnapshot): OutputButton {
  if (snapshot.testingOutput) return { label: '停止测试音', press: 'mute' };
  if (!snapshot.muted) return { label: '立即静音', press: 'mute' };
  const output = presentOutput(snapshot);
  const label = output ? (snapshot.manuallyMuted ? '恢复译音' : output.name) : snapshot.outputId !== '' ? '输出设备已断开' : '选择译音输出';
  if (!output || !snapshot.manuallyMuted) return { label, press: 'audio-view', tooltip: '选择译音输出设备' };
  return { label, press: 'unmute' };
}
