// Copies the console's debug, info, warn and error lines into the shell's log facility, after
// writing them to the web view's console as usual. log and trace stay in the console only.

import { redactSecrets } from './redact';

type ShellLog = (level: number, message: string) => Promise<unknown>;

export const LOG_LEVELS = { debug: 2, info: 3, warn: 4, error: 5 } as const;

export type ForwardedMethod = keyof typeof LOG_LEVELS;

let installed = false;
// A send that itself writes to the console must not send again.
let sending = false;

function textOf(arg: unknown): string {
  try {
    return String(arg);
  } catch {
    return Object.prototype.toString.call(arg);
  }
}

export function installConsoleForwarding(send: ShellLog, target: Console = console): void {
  if (installed && target === console) return;
  if (target === console) installed = true;
  for (const method of Object.keys(LOG_LEVELS) as ForwardedMethod[]) {
    const original = target[method].bind(target);
    target[method] = (...args: unknown[]) => {
      original(...args);
      if (sending) return;
      sending = true;
      try {
        send(LOG_LEVELS[method], redactSecrets(args.map(textOf).join('\n'))).catch(() => {});
      } catch {
        // no log facility here: the line stays in the console
      } finally {
        sending = false;
      }
    };
  }
}
