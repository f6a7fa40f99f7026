// The page-load entry: the error logger, the language set-up and the bridge exist as soon as
// this module is evaluated; then console forwarding, the usage analytics, and the first render.
import './styles/index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createHashRouter, RouterProvider } from 'react-router';
import { Toaster } from 'sonner';
import { createAnalytics } from './analytics';
import { FoundationPage } from './app/FoundationPage';
import { RouteErrorPage } from './app/ErrorPage';
import { ThemeProvider } from './app/theme';
import { CommandBridge } from './bridge/CommandBridge';
import { i18nReady } from './i18n';
import { ClientErrorLogger } from './logging/ClientErrorLogger';
import { installConsoleForwarding } from './logging/consoleForwarding';
import { getTransport } from './shell';

const bridge = CommandBridge.getInstance();
ClientErrorLogger.getInstance((log) => bridge.reportClientLog(log));

const Spinner = () => (
  <div className="loader-wrapper">
    <div className="loader" />
  </div>
);

const router = createHashRouter([
  {
    path: '/',
    element: <FoundationPage />,
    errorElement: <RouteErrorPage />,
    hydrateFallbackElement: <Spinner />,
    loader: async () => {
      await i18nReady;
      return null;
    },
  },
]);

// The log facility is reached straight through the transport: a refusal here must not
// write to the console again.
installConsoleForwarding((level, message) => {
  const transport = getTransport();
  if (!transport.isDesktopShell) return Promise.reject(new Error('no log facility'));
  return transport.invoke('plugin:log|log', { level, message });
});
void createAnalytics(bridge).init();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ThemeProvider>
      <RouterProvider router={router} />
      <Toaster position="bottom-right" richColors />
    </ThemeProvider>
  </StrictMode>,
);
