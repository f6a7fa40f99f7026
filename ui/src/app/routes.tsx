// The route table: one hash path per page, the language namespaces each page needs before it
// shows, and the page module, loaded lazily the first time its route is shown.
import type { ComponentType } from 'react';

export interface AppRoute {
  key: string;
  path: string;
  namespaces: string[];
  /** Outside the layout (no sidebar or header). */
  bare?: boolean;
  load: () => Promise<{ default: ComponentType }>;
}

export const appRoutes: AppRoute[] = [
  { key: 'home', path: '/', namespaces: ['home'], load: () => import('../pages/HomePage') },
  { key: 'converter', path: '/converter', namespaces: ['task'], load: () => import('../pages/ConverterPage') },
  { key: 'compressor', path: '/compressor', namespaces: ['task'], load: () => import('../pages/CompressorPage') },
  { key: 'denoise', path: '/denoise', namespaces: ['task'], load: () => import('../pages/DenoisePage') },
  { key: 'myFiles', path: '/my/files', namespaces: ['tasks'], load: () => import('../pages/MyFilesPage') },
  { key: 'tasks', path: '/tasks', namespaces: ['tasks'], load: () => import('../pages/TasksPage') },
  { key: 'metadata', path: '/metadata', namespaces: ['metadata'], load: () => import('../pages/MetadataPage') },
  {
    key: 'watermark',
    path: '/watermark',
    namespaces: ['watermark', 'task'],
    load: () => import('../pages/WatermarkPage'),
  },
  {
    key: 'forceUpdate',
    path: '/force-update',
    namespaces: ['common'],
    bare: true,
    load: () => import('../pages/ForceUpdatePage'),
  },
];
