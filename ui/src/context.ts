import { createContext } from 'preact';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import type { ChannelState, StudioChannel } from './channel';
import type { LibraryStore } from './glossary';
import type { PlatformTexts } from './texts';
import type { AppEntry, LanguageOption, LiveMember, Snapshot, SteadySnapshot } from './types';

export type View = 'studio' | 'translation' | 'history' | 'audio' | 'account';

export const VIEW_TITLES: Record<View, string> = {
  studio: '实时翻译',
  translation: '翻译设置',
  history: '会话记录',
  audio: '音频设备',
  account: '账号',
};

export interface AppsState {
  list: AppEntry[];
  error: string;
  loading: boolean;
}

export interface LanguagesState {
  options: LanguageOption[] | null;
  error: string;
}

// What every part of the console shares: the studio line and the page's own state. It
// changes seldom; what changes with every refresh of a live run comes from useLive(), so
// only the parts that show it are rendered again five times a second.
export interface ConsoleApi {
  channel: StudioChannel;
  state: Omit<ChannelState, 'snapshot'>;
  snapshot: SteadySnapshot;
  texts: PlatformTexts;
  view: View;
  // The part of the view to scroll to, when it was opened for one.
  section: string;
  go(view: View, section?: string): void;
  setMessage(text: string): void;
  apps: AppsState;
  loadApps(): Promise<void>;
  languages: LanguagesState;
  loadLanguages(): void;
  catalogRevision: number;
  bumpCatalog(): void;
  store: LibraryStore;
}

export const ConsoleContext = createContext<ConsoleApi | null>(null);

export function useConsole(): ConsoleApi {
  const value = useContext(ConsoleContext);
  if (!value) throw new Error('useConsole outside the console');
  return value;
}

export const LiveContext = createContext<Snapshot | null>(null);

// The whole newest snapshot, for the parts that show its live members.
export function useLive(): Snapshot {
  const value = useContext(LiveContext);
  if (!value) throw new Error('useLive outside the console');
  return value;
}

const LIVE_MEMBERS: ReadonlySet<string> = new Set<LiveMember>(['level', 'draft', 'peerDraft', 'lines']);

// The snapshot without its live members, as the same object for as long as none of the
// others change (the channel keeps unchanged members as they were).
export function useSteadySnapshot(snapshot: Snapshot | null): SteadySnapshot | null {
  const kept = useRef<SteadySnapshot | null>(null);
  const last = kept.current as Record<string, unknown> | null;
  if (!snapshot) kept.current = null;
  else if (!last || Object.entries(snapshot).some(([key, value]) => !LIVE_MEMBERS.has(key) && last[key] !== value)) {
    kept.current = Object.fromEntries(Object.entries(snapshot).filter(([key]) => !LIVE_MEMBERS.has(key))) as SteadySnapshot;
  }
  return kept.current;
}

export function useChannelState(channel: StudioChannel): ChannelState {
  const [state, setState] = useState(channel.current);
  useEffect(() => {
    setState(channel.current);
    return channel.subscribe(() => setState(channel.current));
  }, [channel]);
  return state;
}
