// The page-load entry: the error logger, the language set-up and the bridge exist as soon as
// this module is evaluated; then console forwarding, the note of what the window session
// kept (stores/sessionKept.ts), the usage analytics, the sign-in
// callback handling, the task stores' connection to the queue, and the first render.
import './styles/index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RouterProvider } from 'react-router';
import { createAnalytics } from './analytics';
import { AppErrorBoundary } from './app/AppErrorBoundary';
import { AppToaster } from './app/AppToaster';
import { createAppRouter } from './app/router';
import { connectTaskStores } from './app/taskStores';
import { ThemeProvider } from './app/theme';
import { installPageAuthCallbacks } from './auth';
import { CommandBridge } from './bridge/CommandBridge';
import './i18n';
import { ClientErrorLogger } from './logging/ClientErrorLogger';
import { installConsoleForwarding } from './logging/consoleForwarding';
import { getTransport } from './shell';
import { keptSessionSummary } from './stores/sessionKept';

const bridge = CommandBridge.getInstance();
ClientErrorLogger.getInstance((log) => bridge.reportClientLog(log));

// The log facility is reached straight through the transport: a refusal here must not
// write to the console again.
installConsoleForwarding((level, message) => {
  const transport = getTransport();
  if (!transport.isDesktopShell) return Promise.reject(new Error('no log facility'));
  return transport.invoke('plugin:log|log', { level, message });
});
// A page loaded again in the same window (after its process ended) takes up what it kept; the
// log says so, with how much came back.
const kept = keptSessionSummary();
if (kept) console.info(`Page loaded again in this window; kept lists restored: ${JSON.stringify(kept)}`);
void createAnalytics(bridge).init();
void installPageAuthCallbacks();
connectTaskStores();

const router = createAppRouter();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ThemeProvider>
      <AppErrorBoundary>
        <RouterProvider router={router} />
        <AppToaster />
      </AppErrorBoundary>
    </ThemeProvider>
  </StrictMode>,
);
