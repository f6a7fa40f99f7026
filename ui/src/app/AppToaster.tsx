// The toast area, bottom right. Its landmark is named in the page's language: the library's
// own name ("Notifications alt+T") would read aloud in English in a Chinese interface.
import { useTranslation } from 'react-i18next';
import { Toaster } from 'sonner';

/** The library's default key for jumping to the toasts. */
const TOASTS_HOTKEY = 'Alt+T';

export function AppToaster() {
  const { t } = useTranslation();
  return (
    <Toaster
      position="bottom-right"
      richColors
      customAriaLabel={t('landmarks.notifications', { hotkey: TOASTS_HOTKEY })}
    />
  );
}
