// The header bar above every page: speed settings, theme, language, help and the user.
import { UserMenu } from '../auth/UserMenu';
import { AccelerationPopover } from './AccelerationPopover';
import { LanguageMenu, ThemeMenu } from './HeaderMenus';
import { OnlineHelpDialog } from './OnlineHelpDialog';

export function AppHeader() {
  return (
    <header id="app-header" className="flex h-12 shrink-0 items-center justify-end gap-2 border-b px-4">
      <AccelerationPopover />
      <ThemeMenu />
      <LanguageMenu />
      <OnlineHelpDialog />
      <UserMenu />
    </header>
  );
}
