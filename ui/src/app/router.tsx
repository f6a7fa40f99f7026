// The router: hash routes, the root route with the start-up update check, the layout with
// the lazily loaded pages, and the forced-update page beside it (no sidebar, no header).
import { lazy, Suspense, type ComponentType } from 'react';
import { createHashRouter, Outlet, type RouteObject } from 'react-router';
import { i18nReady, loadNamespaces, type Namespace } from '../i18n';
import { UpdateChecker } from '../update/UpdateChecker';
import { AppLayout } from './AppLayout';
import { RouteErrorPage } from './ErrorPage';
import { appRoutes, type AppRoute } from './routes';
import { Spinner } from '../components/Spinner';

const pageElements = new Map<string, ComponentType>();
function pageElement(route: AppRoute): ComponentType {
  let element = pageElements.get(route.key);
  if (!element) {
    element = lazy(route.load);
    pageElements.set(route.key, element);
  }
  return element;
}

function namespacesLoader(route: AppRoute) {
  return async () => {
    await i18nReady;
    if (route.namespaces.length) await loadNamespaces(...(route.namespaces as Namespace[]));
    return null;
  };
}

function pageRoute(route: AppRoute): RouteObject {
  const Page = pageElement(route);
  const path = route.path.replace(/^\//, '');
  return {
    // A tool keeps its route (and its sidebar entry) for paths below it.
    ...(path === '' ? { index: true } : { path: `${path}/*` }),
    loader: namespacesLoader(route),
    element: <Page />,
  };
}

function Root() {
  return (
    <>
      <UpdateChecker />
      <Outlet />
    </>
  );
}

export function appRouteObjects(): RouteObject[] {
  const inLayout = appRoutes.filter((r) => !r.bare);
  const bare = appRoutes.filter((r) => r.bare);
  return [
    {
      path: '/',
      element: <Root />,
      errorElement: <RouteErrorPage />,
      hydrateFallbackElement: <Spinner />,
      loader: async () => {
        await i18nReady;
        return null;
      },
      children: [{ element: <AppLayout />, children: inLayout.map(pageRoute) }],
    },
    ...bare.map((route) => {
      const Page = pageElement(route);
      return {
        path: route.path,
        errorElement: <RouteErrorPage />,
        hydrateFallbackElement: <Spinner />,
        loader: namespacesLoader(route),
        element: (
          <Suspense fallback={<Spinner />}>
            <Page />
          </Suspense>
        ),
      };
    }),
  ];
}

export const createAppRouter = () => createHashRouter(appRouteObjects());
