// What the window shows when a route fails to load or render, or a path is unknown.
import { AlertTriangle } from 'lucide-react';
import { useEffect } from 'react';
import { useInRouterContext, useNavigate, useRouteError } from 'react-router';
import { useFixedText } from '../i18n/fixedTexts';

export interface ErrorPageProps {
  error?: unknown;
  reset?: () => void;
  title?: string;
  message?: string;
}

function useGoHome(): () => void {
  // The hook rules allow this: whether the page is inside a router never changes for it.
  const inRouter = useInRouterContext();
  // eslint-disable-next-line react-hooks/rules-of-hooks
  const navigate = inRouter ? useNavigate() : undefined;
  return () => (navigate ? void navigate('/') : window.location.assign('/'));
}

export function ErrorPage({ reset, title, message }: ErrorPageProps) {
  const goHome = useGoHome();
  const fixed = useFixedText();
  title ??= fixed('页面正如流星般坠落...');
  message ??= fixed('抱歉，应用程序遇到了意外错误。');
  return (
    <div
      id="error-page"
      className="flex h-screen flex-col items-center justify-center gap-4 bg-background p-8 text-center text-foreground"
    >
      <AlertTriangle className="size-12 text-destructive" aria-hidden />
      <h1 className="text-2xl font-semibold">{title}</h1>
      <p className="text-muted-foreground">{message}</p>
      <div className="flex gap-3">
        <button
          id="error-home"
          type="button"
          className="rounded-md bg-primary px-4 py-2 text-primary-foreground"
          onClick={() => {
            reset?.();
            goHome();
          }}
        >
          {fixed('返回首页')}
        </button>
        <button
          id="error-reload"
          type="button"
          className="rounded-md border px-4 py-2"
          onClick={() => (reset ? reset() : window.location.reload())}
        >
          {fixed('刷新页面')}
        </button>
      </div>
      <p className="text-xs text-muted-foreground">Error Code: 500 | System Crash</p>
    </div>
  );
}

/** The routes' error element: the router's current error, written to the console. */
export function RouteErrorPage() {
  const error = useRouteError();
  useEffect(() => console.error('Route Error Caught:', error), [error]);
  return <ErrorPage error={error} />;
}
