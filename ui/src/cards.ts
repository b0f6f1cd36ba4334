import type { CaptionLine, Preferences, Snapshot } from './types';

export interface CaptionCard {
  speaker: 'me' | 'peer';
  from: string;
  to: string;
  status: string;
  line?: CaptionLine;
  draft: string;
}

function newest(lines: CaptionLine[], peer: boolean): CaptionLine | undefined {
  for (let i = lines.length - 1; i >= 0; i--) {
    if ((lines[i]!.speaker === 'peer') === peer) return lines[i];
  }
  return undefined;
}

// One card for the user and one for the peer: the newest finished line of each, and the
// sentence still being recognised. A line in another direction than the one being spoken
// now (the languages changed) is left out while a draft is on screen.
export function captionCards(snapshot: Snapshot, preferences: Preferences): CaptionCard[] {
  const { sourceLanguage: source, targetLanguage: target } = preferences;
  const sides = [
    { speaker: 'me' as const, line: newest(snapshot.lines, false), draft: snapshot.draft, expected: [source, target] },
    { speaker: 'peer' as const, line: newest(snapshot.lines, true), draft: snapshot.peerDraft, expected: [target, source] },
  ];
  const cards: CaptionCard[] = [];
  for (const { speaker, line, draft, expected } of sides) {
    if (!line && !draft) continue;
    const direction = line ? [line.sourceLanguage || expected[0]!, line.targetLanguage || expected[1]!] : expected;
    const shown = line && (!draft || (direction[0] === expected[0] && direction[1] === expected[1])) ? line : undefined;
    const [from, to] = draft || !shown ? expected : direction;
    cards.push({
      speaker,
      from: from!,
      to: to!,
      status: draft ? '识别中' : (shown?.state ?? ''),
      ...(shown ? { line: shown } : {}),
      draft,
    });
  }
  return cards;
}
