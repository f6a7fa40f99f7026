// The newest answer wins: a bridge call cannot be cancelled, so an answer to an older request
// may arrive after a newer one's. Each request takes a number when it starts and applies its
// answer only while no newer request has started (and the component is still there).
import { useCallback, useEffect, useRef } from 'react';

/** Starts a request; the function it returns tells whether that request is still the newest. */
export type StartRequest = () => () => boolean;

export function useLatestRequest(): StartRequest {
  const latest = useRef(0);
  useEffect(
    () => () => {
      latest.current++;
    },
    [],
  );
  return useCallback(() => {
    const mine = ++latest.current;
    return () => mine === latest.current;
  }, []);
}
