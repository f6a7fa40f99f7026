// What a route shows when it fails to load or render.
import { AlertTriangle } from 'lucide-react';
import { useEffect } from 'react';
import { useNavigate, useRouteError } from 'react-router';

export function RouteErrorPage() {
  const error = useRouteError();
  const navigate = useNavigate();
  useEffect(() => console.error('Route Error Caught:', error), [error]);
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-4 p-8 text-center">
      <AlertTriangle className="size-12 text-destructive" aria-hidden />
      <h1 className="text-2xl font-semibold">页面正如流星般坠落...</h1>
      <p className="text-muted-foreground">抱歉，应用程序遇到了意外错误。</p>
      <div className="flex gap-3">
        <button className="rounded-md bg-primary px-4 py-2 text-primary-foreground" onClick={() => navigate('/')}>
          返回首页
        </button>
        <button className="rounded-md border px-4 py-2" onClick={() => window.location.reload()}>
          刷新页面
        </button>
      </div>
      <p className="text-xs text-muted-foreground">Error Code: 500 | System Crash</p>
    </div>
  );
}
