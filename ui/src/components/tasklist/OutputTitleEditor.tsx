// An entry's output name: shown shortened, edited in place; Enter or leaving commits a
// trimmed, changed, non-empty name, Escape gives up.
import { Pencil } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { OWN_ESCAPE } from '../overlays';
import { NameDisplay } from './NameDisplay';

export interface OutputTitleEditorProps {
  value: string;
  placeholder?: string;
  onChange: (title: string) => void;
}

export function OutputTitleEditor({ value, placeholder, onChange }: OutputTitleEditorProps) {
  const { t } = useTranslation('task');
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(value);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!editing) setText(value);
  }, [value, editing]);
  useEffect(() => {
    if (editing) input.current?.select();
  }, [editing]);

  const commit = () => {
    const next = text.trim();
    if (next && next !== value) onChange(next);
    setEditing(false);
  };

  if (editing) {
    return (
      <input
        ref={input}
        autoFocus
        data-testid="output-title-input"
        {...OWN_ESCAPE}
        className="w-40 rounded border px-1 text-sm"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          if (e.key === 'Escape') setEditing(false);
        }}
      />
    );
  }
  return (
    <span className="inline-flex items-center gap-1 text-sm" data-testid="output-title">
      <NameDisplay name={value || placeholder || t('bizForm.outputTitle.unnamed')} />
      <button
        type="button"
        aria-label={t('bizForm.outputTitle.editAriaLabel')}
        onClick={() => setEditing(true)}
        className="opacity-60 hover:opacity-100"
      >
        <Pencil className="size-3.5" aria-hidden />
      </button>
    </span>
  );
}
