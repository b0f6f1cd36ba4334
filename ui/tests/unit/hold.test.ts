import { describe, expect, it } from 'vitest';
import { HoldSequencer } from '../../src/hold';

// Every send waits until the test answers it.
function slowStudio() {
  const sent: string[] = [];
  const answers: (() => void)[] = [];
  const sequencer = new HoldSequencer(
    (action) =>
      new Promise<void>((resolve) => {
        sent.push(action);
        answers.push(resolve);
      }),
  );
  const answerAll = async () => {
    while (answers.length > 0) {
      answers.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  return { sequencer, sent, answerAll };
}

describe('hold button sequencing', () => {
  it.each([
    { name: 'a quick tap', presses: [true, false], sent: ['ptt_down', 'ptt_up'] },
    { name: 'repeated presses', presses: [true, true, true, false, false], sent: ['ptt_down', 'ptt_up'] },
    { name: 'a release without a press', presses: [false], sent: [] },
    { name: 'a tap and a new hold before any answer', presses: [true, false, true], sent: ['ptt_down'] },
  ])('$name sends $sent', async ({ presses, sent: expected }) => {
    const { sequencer, sent, answerAll } = slowStudio();
    for (const pressed of presses) sequencer.set(pressed);
    await answerAll();
    expect(sent).toEqual(expected);
  });

  it('waits for each answer before sending the next change', async () => {
    const { sequencer, sent, answerAll } = slowStudio();
    sequencer.set(true);
    sequencer.set(false);
    expect(sent).toEqual(['ptt_down']);
    await answerAll();
    expect(sent).toEqual(['ptt_down', 'ptt_up']);
    sequencer.set(true);
    await answerAll();
    expect(sent).toEqual(['ptt_down', 'ptt_up', 'ptt_down']);
  });
});
