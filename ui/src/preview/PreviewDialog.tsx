// A modal layer for the players: dismissed by its close button, Escape or a click beside it.
import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import { DialogClose, DialogTitle, ModalDialog } from '../components/overlays';

export interface PreviewDialogProps {
  open: boolean;
  onClose: () => void;
  /** Read by assistive technology only. */
  title: string;
  className?: string;
  children: ReactNode;
}

export function PreviewDialog({ open, onClose, title, className = '', children }: PreviewDialogProps) {
  return (
    <ModalDialog
      open={open}
      onOpenChange={(next) => !next && onClose()}
      overlayClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      overlayTestId="preview-dialog"
      className={`relative flex max-h-[92vh] max-w-[92vw] items-center justify-center outline-none ${className}`}
    >
      <DialogTitle className="sr-only">{title}</DialogTitle>
      {children}
      <DialogClose
        aria-label="Close"
        className="absolute -top-3 -right-3 z-20 rounded-full bg-white p-1 text-slate-800 shadow"
      >
        <X size={16} />
      </DialogClose>
    </ModalDialog>
  );
}
