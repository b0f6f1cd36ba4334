import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import type { ChannelState, StudioChannel } from './channel';
import type { LibraryStore } from './glossary';
import type { PlatformTexts } from './texts';
import type { AppEntry, LanguageOption, Snapshot } from './types';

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

// What every part of the console shares: the studio line and the page's own state.
export interface ConsoleApi {
  channel: StudioChannel;
  state: ChannelState;
  snapshot: Snapshot;
  texts: PlatformTexts;
  platform: string;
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

export function useChannelState(channel: StudioChannel): ChannelState {
  const [state, setState] = useState(channel.current);
  useEffect(() => {
    setState(channel.current);
    return channel.subscribe(() => setState(channel.current));
  }, [channel]);
  return state;
}
