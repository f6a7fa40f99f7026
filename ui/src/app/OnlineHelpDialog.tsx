// The Online Help dialog: how to reach us, and the log export (the archive is then shown in
// its folder).
import { Download, Mail, MessageCircle } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { CommandBridge } from '../bridge/CommandBridge';
import { TitledDialog } from '../components/overlays';
import { revealInFolder } from '../components/revealInFolder';

export const SUPPORT_EMAIL = 'support@nolu.app';

export function OnlineHelpDialog() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [exporting, setExporting] = useState(false);
  const running = useRef(false);

  const exportLogs = async () => {
    if (running.current) return;
    running.current = true;
    setExporting(true);
    try {
      const archive = await CommandBridge.getInstance().exportLogsArchive();
      toast.success(t('help.exportSuccess'));
      await revealInFolder(archive);
    } catch (failure) {
      toast.error(t('help.exportFailed'));
      console.error('Export logs failed:', failure);
    } finally {
      running.current = false;
      setExporting(false);
    }
  };

  return (
    <>
      <button
        id="help-button"
        type="button"
        onClick={() => setOpen(true)}
        className="flex items-center gap-1 rounded-md px-2 py-1 text-sm hover:bg-secondary"
      >
        <MessageCircle className="size-4" aria-hidden />
        {t('help.button')}
      </button>
      <TitledDialog open={open} onOpenChange={setOpen} title={t('help.title')} id="help-dialog">
        <p className="mb-4 text-sm text-muted-foreground">{t('help.description')}</p>
        <div className="mb-4 rounded-lg border p-3 text-sm">
          <p className="flex items-center gap-2">
            <Mail className="size-4" aria-hidden />
            <a href={`mailto:${SUPPORT_EMAIL}`} className="underline">
              {SUPPORT_EMAIL}
            </a>
          </p>
        </div>
        <button
          id="help-export"
          type="button"
          disabled={exporting}
          onClick={() => void exportLogs()}
          className="flex w-full items-center justify-center gap-2 rounded-md bg-primary px-4 py-2 text-primary-foreground disabled:opacity-50"
        >
          <Download className="size-4" aria-hidden />
          {exporting ? t('help.exporting') : t('help.exportLogs')}
        </button>
      </TitledDialog>
    </>
  );
}
