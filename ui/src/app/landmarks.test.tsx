// The page's landmarks are named in the interface's language, as a screen reader reads them.
import { cleanup, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { installShell, renderPage, settle, type Language } from '../test/pageHarness';
import { AppToaster } from './AppToaster';
import { Sidebar } from './Sidebar';

installShell();
afterEach(cleanup);

describe('landmarks', () => {
  it.each<[Language, string, string]>([
    ['en', 'Main navigation', 'Notifications (Alt+T)'],
    ['zh', '主导航', '通知（Alt+T）'],
  ])('in %s the navigation reads "%s" and the toasts "%s"', async (lng, navigation, toasts) => {
    renderPage(
      <MemoryRouter>
        <Sidebar />
        <AppToaster />
      </MemoryRouter>,
      lng,
    );
    await settle();
    expect(screen.getByRole('navigation').getAttribute('aria-label')).toBe(navigation);
    expect(screen.getByRole('region').getAttribute('aria-label')).toBe(toasts);
  });
});
