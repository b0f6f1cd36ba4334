import type { QueryAnswer, QueryArgs, QueryName, StudioAction, StudioRequest } from './api';
import type { Outcome } from './bridge';
import { fallbackPreferences, normalizeSnapshot, readPreferences } from './derived';
import type { Preferences, Snapshot } from './types';

export type StudioCall = (command: StudioRequest) => Promise<Outcome<unknown>>;

export interface ChannelState {
  snapshot: Snapshot | null;
  error: string;
  preferences: Preferences;
  saving: boolean;
}

export const REFRESH_MS = 200;

// What a call came to: the answer's `accepted`, or the studio's reason for refusing it.
export interface Answered {
  accepted: boolean;
  error: string;
}

// The page's line to the studio: every call is numbered and only the newest answer is
// shown, so a slow "snapshot" can never overwrite what a later command changed.
export class StudioChannel {
  private state: ChannelState = { snapshot: null, error: '', preferences: fallbackPreferences, saving: false };
  private listeners = new Set<() => void>();
  private newest = 0;
  private inFlight = 0;
  private savesPending = 0;
  private saveQueue: Promise<unknown> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running = false;
  // The studio's name for the state on screen: a refresh that names it is answered in a few
  // bytes while nothing moved, instead of with the whole snapshot.
  private revision: number | undefined;

  constructor(private readonly call: StudioCall) {}

  get current(): ChannelState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Sends an action whose answer is a snapshot; resolves to the answer's `accepted`.
  async send(command: StudioAction): Promise<boolean> {
    return (await this.exchange(command)).accepted;
  }

  private async exchange(command: StudioAction): Promise<Answered> {
    const sequence = ++this.newest;
    this.inFlight++;
    const outcome = await this.call(command);
    this.inFlight--;
    const isNewest = sequence === this.newest;
    const hadSnapshot = this.state.snapshot !== null;
    if ('error' in outcome) {
      if (isNewest && !(command.action === 'snapshot' && hadSnapshot)) this.update({ error: outcome.error });
      return { accepted: false, error: outcome.error };
    }
    const answer = outcome.ok;
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return { accepted: false, error: '' };
    const record = answer as Record<string, unknown>;
    // Only a refresh that named the revision on screen gets this, so the screen stands.
    if (record.unchanged === true) return { accepted: true, error: '' };
    const changes: Partial<ChannelState> = {};
    const preferences = readPreferences(record.preferences);
    if (preferences && (isNewest || command.action === 'preferences')) changes.preferences = this.keep(preferences);
    if (isNewest) {
      this.revision = typeof record.revision === 'number' ? record.revision : undefined;
      // A refresh whose lines have not moved since the snapshot on screen comes without them.
      const raw = record.sameLines === true ? { ...record, lines: this.state.snapshot?.lines ?? [] } : record;
      changes.snapshot = this.keep(normalizeSnapshot(raw, changes.preferences ?? this.state.preferences));
      if (!(command.action === 'snapshot' && hadSnapshot)) changes.error = '';
    }
    this.update(changes);
    return { accepted: record.accepted === true, error: '' };
  }

  // Read-only studio actions answered with lists or records. They count as in flight for
  // the refresh loop but never touch the snapshot or the error.
  async query<A extends QueryName>(action: A, ...[members]: QueryArgs<A>): Promise<Outcome<QueryAnswer<A>>> {
    this.inFlight++;
    try {
      return (await this.call({ action, ...members } as StudioRequest)) as Outcome<QueryAnswer<A>>;
    } finally {
      this.inFlight--;
    }
  }

  // Saves run strictly one after another; a function sees the preferences as they are
  // when its turn comes and may decline by returning nothing.
  savePreferences(next: Preferences | ((current: Preferences) => Preferences | undefined)): Promise<boolean> {
    return this.trySavePreferences(next).then((answered) => answered.accepted);
  }

  // As savePreferences, with the studio's reason when it refused the save, for a view that
  // shows it beside the control that asked for it.
  trySavePreferences(next: Preferences | ((current: Preferences) => Preferences | undefined)): Promise<Answered> {
    this.savesPending++;
    this.update({ saving: true });
    const turn = this.saveQueue.then(async (): Promise<Answered> => {
      try {
        const record = typeof next === 'function' ? next(this.state.preferences) : next;
        return record ? await this.exchange({ action: 'preferences', preferences: record }) : { accepted: false, error: '' };
      } finally {
        this.savesPending--;
        if (this.savesPending === 0) this.update({ saving: false });
      }
    });
    this.saveQueue = turn;
    return turn;
  }

  clearError(): void {
    this.update({ error: '' });
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.tick();
  }

  stop(): void {
    this.running = false;
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  // The next refresh goes out 200 ms after the last one was answered, or skipped for another
  // call in flight. The program keeps a refresh of an unchanged state until something moves,
  // so at rest the page then wakes for nothing in between.
  private async tick(): Promise<void> {
    this.timer = undefined;
    try {
      if (this.inFlight === 0)
        await this.send(this.revision === undefined ? { action: 'snapshot' } : { action: 'snapshot', revision: this.revision });
    } finally {
      if (this.running && this.timer === undefined) this.timer = setTimeout(() => void this.tick(), REFRESH_MS);
    }
  }

  // Most refreshes bring little new: the old object when nothing changed, else the old
  // members where they did not, so the page can tell by identity what to render again.
  private keep<T extends Snapshot | Preferences>(fresh: T): T {
    const old = ('platform' in fresh ? this.state.snapshot : this.state.preferences) as T | null;
    if (!old) return fresh;
    const kept = { ...fresh };
    let changed = false;
    for (const key of Object.keys(fresh) as (keyof T)[]) {
      if (old[key] === fresh[key] || JSON.stringify(old[key]) === JSON.stringify(fresh[key])) kept[key] = old[key];
      else changed = true;
    }
    return changed ? kept : old;
  }

  private update(changes: Partial<ChannelState>): void {
    const keys = Object.keys(changes) as (keyof ChannelState)[];
    if (keys.every((key) => this.state[key] === changes[key])) return;
    this.state = { ...this.state, ...changes };
    for (const listener of this.listeners) listener();
  }
}
