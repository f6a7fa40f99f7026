// The whole interface (router, layout, pages) with the tool stores reachable from the test, so
// a page test can see what a page queued in another tool's list.
import '../../../src/styles/index.css';
import { RouterProvider } from 'react-router';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import { createAppRouter } from '../../../src/app/router';
import { connectTaskStores } from '../../../src/app/taskStores';
import { CommandBridge } from '../../../src/bridge/CommandBridge';
import '../../../src/i18n';

declare global {
  interface Window {
    __toolStores?: Record<string, { getState: () => unknown }>;
  }
}

CommandBridge.getInstance();
connectTaskStores();
// Loaded as the pages load them, so the test sees the very stores the pages fill.
const [{ useConverterStore }, { useCompressorStore }, { useWatermarkStore }] = await Promise.all([
  import('../../../src/converter/converterStore'),
  import('../../../src/compressor/compressorStore'),
  import('../../../src/watermark/watermarkStore'),
]);
window.__toolStores = { converter: useConverterStore, compressor: useCompressorStore, watermark: useWatermarkStore };
createRoot(document.getElementById('root')!).render(
  <>
    <RouterProvider router={createAppRouter()} />
    <Toaster position="bottom-right" richColors />
  </>,
);
