// The converter page on its own, with the page's bridge, language packs and toasts, for the
// browser test; the page's store is reachable as `window.__converterStore` so the test can
// read the argument records the entries hold.
import '../../../src/styles/index.css';
import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import { CommandBridge } from '../../../src/bridge/CommandBridge';
import { i18nReady, loadNamespaces } from '../../../src/i18n';
import ConverterPage from '../../../src/pages/ConverterPage';
import { useConverterStore } from '../../../src/tasks/converterStore';

(window as unknown as { __converterStore: typeof useConverterStore }).__converterStore = useConverterStore;
CommandBridge.getInstance();
void i18nReady
  .then(() => loadNamespaces('common', 'task'))
  .then(() => {
    createRoot(document.getElementById('root')!).render(
      <Suspense fallback={null}>
        <ConverterPage />
        <Toaster position="bottom-right" richColors />
      </Suspense>,
    );
  });
