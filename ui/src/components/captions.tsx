import type { StudioChannel } from '../channel';
import { useChannelState } from '../context';
import { captionCards } from '../cards';
import { languageName } from '../languages';
import type { Preferences, Snapshot } from '../types';

// The newest sentence of each side, original above and translation below. Shared by the
// console's studio view and the floating captions window.
export function CaptionsBlock({
  snapshot,
  preferences,
  compact = false,
}: {
  snapshot: Snapshot;
  preferences: Preferences;
  compact?: boolean;
}) {
  const cards = captionCards(snapshot, preferences);
  return (
    <section class={compact ? 'captions compact' : 'captions'} aria-label="双语字幕">
      {cards.map((card) => (
        <article key={card.speaker} class={`caption-card ${card.speaker}`}>
          <header class="caption-head">
            <span class="who">{card.speaker === 'peer' ? '对方' : '我'}</span>
            <span class="direction">
              {languageName(card.from)} → {languageName(card.to)}
            </span>
            <span class={card.draft ? 'status live' : 'status'}>{card.status}</span>
          </header>
          <div class="caption-body">
            {card.line && (
              <>
                <p class="caption-source" lang={card.from}>
                  {card.line.source}
                </p>
                {card.line.target !== '' && (
                  <p class="caption-target" lang={card.line.targetLanguage || card.to}>
                    {card.line.target}
                  </p>
                )}
                {card.line.reason !== '' && <p class="caption-reason">{card.line.reason}</p>}
              </>
            )}
            {card.draft !== '' && (
              <p class="caption-draft" lang={card.from}>
                {card.draft}
              </p>
            )}
          </div>
        </article>
      ))}
    </section>
  );
}

export function CaptionsWindow({ channel }: { channel: StudioChannel }) {
  const { snapshot, error, preferences } = useChannelState(channel);
  const live = snapshot && (snapshot.lines.length > 0 || snapshot.draft !== '' || snapshot.peerDraft !== '');
  return (
    <main class="captions-window">
      {live ? (
        <CaptionsBlock snapshot={snapshot} preferences={preferences} compact />
      ) : (
        <p class="captions-status" role="status">
          {error || '等待实时字幕…'}
        </p>
      )}
    </main>
  );
}
