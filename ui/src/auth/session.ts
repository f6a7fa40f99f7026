// The account server's web session ("/api/auth" under its base address): the current
// session, read at first use and again when the window regains focus (at most every 5 s)
// or comes back online, and sign-out.
import { useEffect, useSyncExternalStore } from 'react';

export interface SessionUser {
  id: string;
  name?: string | null;
  email?: string | null;
}

export interface SessionValue {
  data: { user: SessionUser } | null;
  isPending: boolean;
}

const REFRESH_GAP_MS = 5_000;

function sessionOf(body: unknown): SessionValue['data'] {
  const user = (body as { user?: unknown } | null)?.user as SessionUser | undefined;
  return user && typeof user === 'object' ? { user } : null;
}

export class SessionClient {
  private value: SessionValue;
  private readonly watchers = new Set<() => void>();
  private lastRead = 0;
  private reading: Promise<void> | undefined;

  constructor(private readonly base: string) {
    this.value = { data: null, isPending: base !== '' };
  }

  subscribe = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  snapshot = (): SessionValue => this.value;

  refresh(force = false): Promise<void> {
    if (!this.base) return Promise.resolve();
    if (this.reading) return this.reading;
    if (!force && Date.now() - this.lastRead < REFRESH_GAP_MS) return Promise.resolve();
    this.lastRead = Date.now();
    this.reading = fetch(`${this.base}/get-session`, { credentials: 'include' })
      .then((r) => (r.ok ? r.json() : null))
      .then(sessionOf, () => null)
      .then((data) => this.publish({ data, isPending: false }))
      .finally(() => (this.reading = undefined));
    return this.reading;
  }

  async signOut(): Promise<void> {
    const response = await fetch(`${this.base}/sign-out`, {
      method: 'POST',
      credentials: 'include',
      headers: { 'content-type': 'application/json' },
      body: '{}',
    });
    if (!response.ok) throw new Error(`sign-out answered ${response.status}`);
    this.publish({ data: null, isPending: false });
  }

  private publish(value: SessionValue): void {
    this.value = value;
    this.watchers.forEach((w) => w());
  }
}

export function useSession(client: SessionClient): SessionValue {
  useEffect(() => {
    void client.refresh(true);
    const again = () => void client.refresh();
    window.addEventListener('focus', again);
    window.addEventListener('online', again);
    return () => {
      window.removeEventListener('focus', again);
      window.removeEventListener('online', again);
    };
  }, [client]);
  return useSyncExternalStore(client.subscribe, client.snapshot);
}
