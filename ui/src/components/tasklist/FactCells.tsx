// A task row's facts (source or target summary): short texts in two columns.
import { useFixedText } from '../../i18n/fixedTexts';

export function FactCells({ cells, testId, wide = false }: { cells: string[]; testId: string; wide?: boolean }) {
  const fixed = useFixedText();
  return (
    <span className={`grid w-fit grid-cols-2 ${wide ? 'gap-x-6' : 'gap-x-4'} text-xs opacity-70`} data-testid={testId}>
      {cells.map((cell, i) => (
        <span key={i}>{fixed(cell)}</span>
      ))}
    </span>
  );
}
