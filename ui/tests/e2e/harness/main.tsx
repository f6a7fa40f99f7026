// Mounts one page or preview component of the interface by the address's hash, for the
// browser tests: "#/tasks", "#/my-files", "#/tile?path=…", "#/video?path=…&autoplay=1",
// "#/audio?path=…&title=…", "#/image?path=…".
import './harness.css';
import { Suspense, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import { i18nReady, loadNamespaces } from '../../../src/i18n';
import MyFilesPage from '../../../src/myfiles/MyFilesPage';
import TasksPage from '../../../src/history/TasksPage';
import { AudioPreviewPlayer, ImagePreviewViewer, MediaThumbnail, VideoPreviewPlayer } from '../../../src/preview';

const [route, query = ''] = location.hash.replace(/^#/, '').split('?');
const params = new URLSearchParams(query);
const path = params.get('path') ?? '';

function view(): ReactNode {
  switch (route) {
    case '/tasks':
      return <TasksPage />;
    case '/my-files':
      return <MyFilesPage />;
    case '/tile':
      return (
        <div className="w-40">
          <MediaThumbnail path={path} title={params.get('title') ?? undefined} />
        </div>
      );
    case '/video':
      return (
        <div className="h-[360px] w-[640px]">
          <VideoPreviewPlayer filePath={path} autoPlay={params.get('autoplay') === '1'} />
        </div>
      );
    case '/audio':
      return <AudioPreviewPlayer filePath={path} title={params.get('title') ?? undefined} />;
    case '/image':
      return (
        <div className="h-[400px] w-[600px]">
          <ImagePreviewViewer imagePath={path} />
        </div>
      );
    default:
      return <div>unknown harness route {route}</div>;
  }
}

await i18nReady;
await loadNamespaces('tasks', 'myfiles');
createRoot(document.getElementById('root')!).render(
  <>
    <Suspense fallback={null}>{view()}</Suspense>
    <Toaster position="bottom-right" />
  </>,
);
