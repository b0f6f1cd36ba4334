import { describe, expect, it } from 'vitest';
import { normalizeSnapshot, fallbackPreferences } from '../../src/derived';
import { outputButton } from '../../src/output';

const cable = { id: 'cable', name: 'Parlox-Cable', kind: 'render', isVirtualCable: true };
const snapshot = (extra: Record<string, unknown>) =>
  normalizeSnapshot({ outputs: [cable], outputId: 'cable', ...extra }, fallbackPreferences);

describe('dock output button', () => {
  it.each([
    { name: 'testing', state: { testingOutput: true, muted: true }, label: '停止测试音', press: 'mute' },
    { name: 'speaking', state: { muted: false }, label: '立即静音', press: 'mute' },
    { name: 'muted by hand', state: { muted: true, manuallyMuted: true }, label: '恢复译音', press: 'unmute' },
    { name: 'muted automatically', state: { muted: true }, label: 'Parlox-Cable', press: 'audio-view' },
    { name: 'output gone', state: { muted: true, manuallyMuted: true, outputs: [] }, label: '输出设备已断开', press: 'audio-view' },
    { name: 'no output chosen', state: { muted: true, outputId: '' }, label: '选择译音输出', press: 'audio-view' },
  ])('$name: $label', ({ state, label, press }) => {
    expect(outputButton(snapshot(state))).toMatchObject({ label, press });
  });
});
