import { useConsole, useLive } from '../context';
import { languageName } from '../languages';
import { CaptionsBlock } from './captions';
import { Mark } from './icons';
import { levelFraction } from './meter';

export function StudioView() {
  const { state } = useConsole();
  const snapshot = useLive();
  const { sourceLanguage, targetLanguage } = state.preferences;
  const live = snapshot.lines.length > 0 || snapshot.draft !== '' || snapshot.peerDraft !== '';
  const heading = snapshot.listening ? '正在听你说话' : snapshot.peerStatus !== '' ? '等待对方说话' : '准备开始翻译';
  return (
    <section class="stage" aria-label="实时翻译">
      {live ? (
        <CaptionsBlock snapshot={snapshot} preferences={state.preferences} />
      ) : (
        <div class="idle">
          <div
            class={snapshot.listening ? 'orb listening' : 'orb'}
            style={{ '--level': snapshot.listening ? levelFraction(snapshot.level).toFixed(3) : '0' }}
          >
            <Mark size={44} />
          </div>
          <h2>{heading}</h2>
          <p class="idle-pair">
            {languageName(sourceLanguage)} → {languageName(targetLanguage)}
          </p>
        </div>
      )}
    </section>
  );
}
