import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { call } from '../api';
import type { StudioChannel } from '../channel';
import {
  type AppsState,
  type ConsoleApi,
  ConsoleContext,
  type LanguagesState,
  LiveContext,
  type View,
  VIEW_TITLES,
  useChannelState,
  useSteadySnapshot,
} from '../context';
import { isHold } from '../derived';
import { libraryStore } from '../glossary';
import { platformTexts } from '../texts';
import { AccountView } from './account';
import { AudioView } from './audio';
import { Dock } from './dock';
import { HistoryView } from './history';
import { BackIcon, CloseIcon, InfoIcon, Mark } from './icons';
import { StudioView } from './studio';
import { TranslationView } from './translation';

export function ConsoleApp({ channel }: { channel: StudioChannel }) {
  const state = useChannelState(channel);
  const [view, setView] = useState<View>('studio');
  const [section, setSection] = useState('');
  const [message, setMessage] = useState('');
  const [apps, setApps] = useState<AppsState>({ list: [], error: '', loading: false });
  const [languages, setLanguages] = useState<LanguagesState>({ options: null, error: '' });
  const [catalogRevision, setCatalogRevision] = useState(0);
  const [accountAllowed, setAccountAllowed] = useState(false);
  const store = useMemo(libraryStore, []);

  useEffect(() => {
    void call('account_configured').then((outcome) => setAccountAllowed('ok' in outcome && outcome.ok === true));
  }, []);

  const snapshot = state.snapshot;
  const steady = useSteadySnapshot(snapshot);
  const { error, preferences, saving } = state;
  const steadyState = useMemo(() => ({ error, preferences, saving }), [error, preferences, saving]);
  const hold = isHold(state.preferences);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat || !event.ctrlKey || !event.shiftKey) return;
      if (event.code === 'KeyM') {
        event.preventDefault();
        void channel.send({ action: 'mute' });
      } else if (event.code === 'KeyR' && !hold) {
        event.preventDefault();
        void channel.send({ action: 'listen' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [channel, hold]);

  const loadApps = useCallback(async () => {
    setApps((current) => ({ ...current, loading: true }));
    const outcome = await channel.query('list_apps');
    setApps(
      'ok' in outcome
        ? { list: Array.isArray(outcome.ok) ? outcome.ok : [], error: '', loading: false }
        : { list: [], error: outcome.error, loading: false },
    );
  }, [channel]);

  // The list never changes while the program runs: asked for once, again only after a failure.
  const languagesAsked = useRef(false);
  const loadLanguages = useCallback(() => {
    if (languagesAsked.current) return;
    languagesAsked.current = true;
    void channel.query('language_options').then((outcome) => {
      if ('error' in outcome) languagesAsked.current = false;
      setLanguages(
        'ok' in outcome ? { options: Array.isArray(outcome.ok) ? outcome.ok : [], error: '' } : { options: null, error: outcome.error },
      );
    });
  }, [channel]);

  const go = useCallback((next: View, part = '') => {
    setView(next);
    setSection(part);
  }, []);

  const context = useMemo<ConsoleApi | null>(
    () =>
      steady && {
        channel,
        state: steadyState,
        snapshot: steady,
        texts: platformTexts(steady.platform),
        view,
        section,
        go,
        setMessage,
        apps,
        loadApps,
        languages,
        loadLanguages,
        catalogRevision,
        bumpCatalog: () => setCatalogRevision((revision) => revision + 1),
        store,
      },
    [channel, steadyState, steady, view, section, go, apps, loadApps, languages, loadLanguages, catalogRevision, store],
  );

  // The same elements for as long as nothing they show changes, so a refresh that changes
  // only live members renders just the parts that read them (through LiveContext).
  const page = useMemo(() => {
    const notice = message || error || context?.snapshot.notice || '';
    const closeNotice = () => {
      if (message) setMessage('');
      else if (error) channel.clearError();
      else void channel.send({ action: 'dismiss' });
    };
    const navViews: View[] = context?.view === 'studio' ? ['history'] : ['translation', 'history', 'audio'];
    if (accountAllowed) navViews.push('account');
    return (
      <div class="console">
        <header class="topbar">
          <button type="button" class="brand" aria-label="返回实时翻译" onClick={() => go('studio')}>
            <Mark />
            <span>Parlox</span>
          </button>
          {context && (
            <nav class="nav" aria-label="工作区">
              {navViews.map((item) => (
                <button
                  type="button"
                  key={item}
                  class="nav-item"
                  aria-current={context.view === item ? 'page' : undefined}
                  onClick={() => go(item)}
                >
                  {VIEW_TITLES[item]}
                </button>
              ))}
            </nav>
          )}
        </header>
        {notice !== '' && (
          <div class="notice" role="status">
            <InfoIcon />
            <span class="notice-text">{notice}</span>
            <button type="button" class="icon-button" aria-label="关闭提示" onClick={closeNotice}>
              <CloseIcon size={16} />
            </button>
          </div>
        )}
        {!context ? (
          <main class="starting">
            {error ? (
              <button type="button" class="button primary" onClick={() => void channel.send({ action: 'snapshot' })}>
                重试
              </button>
            ) : (
              <p class="starting-text">正在启动桌面服务…</p>
            )}
          </main>
        ) : (
          <ConsoleContext.Provider value={context}>
            <main class={`body body-${context.view}`}>
              {context.view !== 'studio' && (
                <div class="title-row">
                  <button type="button" class="icon-button" aria-label="返回实时翻译" onClick={() => go('studio')}>
                    <BackIcon />
                  </button>
                  <h1>{VIEW_TITLES[context.view]}</h1>
                </div>
              )}
              {context.view === 'studio' && <StudioView />}
              {context.view === 'history' && <HistoryView />}
              {context.view === 'translation' && <TranslationView />}
              {context.view === 'audio' && <AudioView />}
              {context.view === 'account' && <AccountView />}
            </main>
            <Dock />
          </ConsoleContext.Provider>
        )}
      </div>
    );
  }, [channel, context, message, error, accountAllowed, go]);

  return <LiveContext.Provider value={snapshot}>{page}</LiveContext.Provider>;
}
