// A modal layer for the players: dismissed by its close button, Escape or a click beside it.
import { X } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface PreviewDialogProps {
  open: boolean;
  onClose: () => void;
  /** Read by assistive technology only. */
  title: string;
  className?: string;
  children: ReactNode;
}

export function PreviewDialog({ open, onClose, title, className = '', children }: PreviewDialogProps) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);
  if (!open) return null;
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onClick={onClose} data-testid="preview-dialog">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className={`relative flex max-h-[92vh] max-w-[92vw] items-center justify-center ${className}`}
        onClick={(e) => e.stopPropagation()}
      >
        <h2 className="sr-only">{title}</h2>
        {children}
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="absolute -top-3 -right-3 z-20 rounded-full bg-white p-1 text-slate-800 shadow"
        >
          <X size={16} />
        </button>
      </div>
    </div>,
    document.body,
  );
}
