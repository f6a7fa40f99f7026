// Small overlay parts of the frame: a drop-down panel anchored to its trigger (menus and
// popovers) and a modal dialog. Both close on Escape and on a click outside.
import { X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';

function useDismiss(open: boolean, close: () => void, inside: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const onPointer = (e: PointerEvent) => {
      if (inside.current && !inside.current.contains(e.target as Node)) close();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPointer);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer);
    };
  }, [open, close, inside]);
}

export interface DropdownProps {
  trigger: (toggle: () => void, open: boolean) => ReactNode;
  children: (close: () => void) => ReactNode;
  /** Test and accessibility name of the panel. */
  id?: string;
  className?: string;
}

/** A panel below its trigger, aligned to the trigger's end. */
export function Dropdown({ trigger, children, id, className = 'w-48' }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(() => setOpen(false)).current;
  useDismiss(open, close, box);
  return (
    <div className="relative" ref={box}>
      {trigger(() => setOpen((o) => !o), open)}
      {open && (
        <div id={id} role="menu"
          className={`absolute right-0 z-40 mt-2 rounded-lg border bg-popover p-1 text-popover-foreground shadow-lg ${className}`}>
          {children(close)}
        </div>
      )}
    </div>
  );
}

export function MenuItem({ onSelect, active, children, className = '' }:
  { onSelect: () => void; active?: boolean; children: ReactNode; className?: string }) {
  return (
    <button type="button" role="menuitem" data-active={!!active} onClick={onSelect}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-secondary data-[active=true]:bg-secondary ${className}`}>
      {children}
    </button>
  );
}

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  id?: string;
  children: ReactNode;
}

export function Dialog({ open, onOpenChange, title, id, children }: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(() => onOpenChange(false));
  close.current = () => onOpenChange(false);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close.current();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      onPointerDown={(e) => e.target === e.currentTarget && close.current()}>
      <div ref={panel} id={id} role="dialog" aria-modal="true"
        className="relative w-[26rem] max-w-[92vw] rounded-xl border bg-background p-6 text-foreground shadow-xl">
        <button type="button" aria-label="Close" className="absolute top-3 right-3 rounded p-1 hover:bg-secondary"
          onClick={() => close.current()}>
          <X className="size-4" aria-hidden />
        </button>
        <h2 className="mb-3 text-lg font-semibold">{title}</h2>
        {children}
      </div>
    </div>
  );
}
