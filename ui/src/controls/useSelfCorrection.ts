// A control whose value breaks its own rules reports the corrected value once, as a
// correction rather than a user change; it reports again only after the value has changed.
import { useEffect, useRef } from 'react';

export const NO_CORRECTION: unique symbol = Symbol('no correction');

export function useSelfCorrection<V>(
  current: unknown,
  corrected: V | typeof NO_CORRECTION,
  report: (value: V) => void,
): void {
  const reported = useRef<string | undefined>(undefined);
  const reportRef = useRef(report);
  reportRef.current = report;
  const key = corrected === NO_CORRECTION ? undefined : JSON.stringify([current ?? null, corrected ?? null]);
  useEffect(() => {
    if (key === undefined) {
      reported.current = undefined;
      return;
    }
    if (reported.current === key) return;
    reported.current = key;
    reportRef.current(corrected as V);
    // `key` stands for both `current` and `corrected`.
  }, [key]);
}
