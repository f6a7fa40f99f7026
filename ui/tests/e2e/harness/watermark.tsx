// The watermark page on its own, with the page's bridge, language packs and toasts, for the
// browser test (the application frame around it is tested on its own).
import '../../../src/styles/index.css';
import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import { connectTaskStores } from '../../../src/app/taskStores';
import { CommandBridge } from '../../../src/bridge/CommandBridge';
import { i18nReady, loadNamespaces } from '../../../src/i18n';
import WatermarkPage from '../../../src/watermark/WatermarkPage';

CommandBridge.getInstance();
connectTaskStores();
void i18nReady
  .then(() => loadNamespaces('common', 'watermark'))
  .then(() => {
    createRoot(document.getElementById('root')!).render(
      <Suspense fallback={null}>
        <WatermarkPage />
        <Toaster position="bottom-right" richColors />
      </Suspense>,
    );
  });
