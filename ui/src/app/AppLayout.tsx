// The frame of every tool page: the sidebar, the header and the page area. It also runs the
// start-up self-check and records which tool the user opened.
import { Suspense, useEffect } from 'react';
import { Outlet, useLocation } from 'react-router';
import { CommandBridge } from '../bridge/CommandBridge';
import { useAppStore } from '../stores/useAppStore';
import { AppHeader } from './AppHeader';
import { quickAccessHrefFor } from './navigation';
import { useQueueStorageNotice } from './queueStorageNotice';
import { Sidebar } from './Sidebar';
import { Spinner } from '../components/Spinner';

function useSelfCheck() {
  useEffect(() => {
    const bridge = CommandBridge.getInstance();
    if (!bridge.isDesktopShell()) return;
    bridge
      .runSelfCheck()
      .then((report) => console.log('run_self_check res', report))
      .catch((failure: unknown) => console.error('self check failed', failure));
  }, []);
}

/** Tools opened from anywhere but the quick-access list itself become recent. */
function useRecentTools() {
  const location = useLocation();
  const record = useAppStore((s) => s.recordRecentQuickAccess);
  useEffect(() => {
    const href = quickAccessHrefFor(location.pathname);
    const fromQuickAccess = (location.state as { fromQuickAccess?: boolean } | null)?.fromQuickAccess;
    if (href && !fromQuickAccess) record(href);
    // Once per change of the path.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location.pathname]);
}

export function AppLayout() {
  const { pathname } = useLocation();
  useSelfCheck();
  useRecentTools();
  useQueueStorageNotice();
  return (
    <div id="app-layout" className="flex h-screen w-full overflow-hidden bg-background text-foreground">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <AppHeader />
        <main id="page-area" data-path={pathname} className="min-h-0 flex-1 overflow-auto">
          <Suspense fallback={<Spinner />}>
            <Outlet />
          </Suspense>
        </main>
      </div>
    </div>
  );
}
