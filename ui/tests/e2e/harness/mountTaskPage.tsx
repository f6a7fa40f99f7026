// Mounts one task page on its own, with the page's bridge, language packs and toasts, for
// the browser tests (the application frame around it is tested on its own); the task stores
// follow the queue's events as they do after the page's own start-up.
import '../../../src/styles/index.css';
import { Suspense, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import { connectTaskStores } from '../../../src/app/taskStores';
import { CommandBridge } from '../../../src/bridge/CommandBridge';
import { i18nReady, loadNamespaces } from '../../../src/i18n';

export function mountTaskPage(Page: ComponentType): void {
  CommandBridge.getInstance();
  connectTaskStores();
  void i18nReady
    .then(() => loadNamespaces('common', 'task'))
    .then(() => {
      createRoot(document.getElementById('root')!).render(
        <Suspense fallback={null}>
          <Page />
          <Toaster position="bottom-right" richColors />
        </Suspense>,
      );
    });
}
