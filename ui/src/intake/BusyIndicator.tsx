// A spinning ring with a caption that changes every 400 ms while the panel is busy.
import { useEffect, useState } from 'react';

export const BUSY_STEPS = [
  { word: 'Fetching', tail: '_', colour: 'text-lime-500' },
  { word: 'Fetching', tail: '__', colour: 'text-lime-500' },
  { word: 'Loading', tail: '.', colour: 'text-sky-500' },
  { word: 'Updating', tail: '..', colour: 'text-yellow-500' },
  { word: 'Fixing', tail: '...', colour: 'text-orange-500' },
] as const;

export function BusyIndicator() {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setStep((s) => (s + 1) % BUSY_STEPS.length), 400);
    return () => clearInterval(timer);
  }, []);
  const { word, tail, colour } = BUSY_STEPS[step];
  return (
    <span role="status" className="flex flex-col items-center gap-3">
      <span className="size-8 animate-spin rounded-full border-4 border-current border-t-transparent opacity-60" />
      <span className={`font-mono text-sm ${colour}`}>
        {word}
        {tail}
      </span>
    </span>
  );
}
