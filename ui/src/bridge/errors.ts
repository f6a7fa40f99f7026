// The failures the bridge hands to its callers: a parsed native error text, and a waiter
// that did not get its event.

/** A failed command call: the native text split into code, context and message. */
export class BridgeInvokeError extends Error {
  override readonly name = 'BridgeInvokeError';
  constructor(
    readonly code: string,
    readonly context: string,
    message: string,
    readonly originalMessage: string,
  ) {
    super(message);
  }
}

// No dot-all flag: a message that spans lines (or ends with a line break) does not match,
// and such texts are kept whole as an uncoded message.
const CODED_TEXT = /^\[([A-Z_]+)(?::([^\]]+))?\]\s*(.*)$/;

export const UNCODED = 'INVOKE_ERROR';

function failureText(failure: unknown): string {
  if (failure === undefined || failure === null) return 'Unknown invoke error';
  const message = (failure as { message?: unknown }).message;
  if (typeof message === 'string' && message !== '') return message;
  return String(failure);
}

export function parseInvokeError(failure: unknown, command: string): BridgeInvokeError {
  const text = failureText(failure);
  const match = CODED_TEXT.exec(text);
  if (!match) return new BridgeInvokeError(UNCODED, command, text, text);
  const message = match[3].trim();
  return new BridgeInvokeError(match[1], match[2] ?? command, message === '' ? text : message, text);
}

/** A text for any failure value: stack, message or name of an error; JSON of the rest. */
export function formatUnknownError(value: unknown): string {
  if (value instanceof Error) return value.stack || value.message || value.name;
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export type WaitEnd = 'timeout' | 'aborted' | 'cancelled';

export class BridgeEventWaitError extends Error {
  override readonly name = 'BridgeEventWaitError';
  readonly details: { timeoutMs: number; reason?: string };
  constructor(
    readonly event: string,
    readonly kind: WaitEnd,
    timeoutMs: number,
    readonly reason?: unknown,
  ) {
    const hasReason = reason !== undefined;
    const reasonText = hasReason ? formatUnknownError(reason) : undefined;
    super(`Event "${event}" ${kind}${hasReason ? `: ${reasonText}` : ''}`);
    this.details = hasReason ? { timeoutMs, reason: reasonText } : { timeoutMs };
  }
}
