/// <reference types="vitest/config" />
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const localesDir = join(here, 'locales');
const version: string = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).version;

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

// The language packs live in ui/locales and are served as /locales/<language>/<namespace>.json.
function languagePacks(): Plugin {
  return {
    name: 'nolu-language-packs',
    generateBundle() {
      for (const file of filesUnder(localesDir)) {
        const fileName = ['locales', ...relative(localesDir, file).split(sep)].join('/');
        this.emitFile({ type: 'asset', fileName, source: readFileSync(file) });
      }
    },
    configureServer(server) {
      server.middlewares.use('/locales', (req, res, next) => {
        const path = join(localesDir, decodeURIComponent((req.url ?? '').split('?')[0]));
        if (!path.startsWith(localesDir) || !path.endsWith('.json')) return next();
        try {
          res.setHeader('content-type', 'application/json');
          res.end(readFileSync(path));
        } catch {
          next();
        }
      });
    },
  };
}

// The page is served from the shell's own origin, so every reference stays relative.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss(), languagePacks()],
  define: {
    __APP_VERSION__: JSON.stringify(version),
    // Usage analytics are posted only when the build names an address.
    __ANALYTICS_URL__: JSON.stringify(process.env.NOLU_ANALYTICS_URL ?? ''),
    __ANALYTICS_ID__: JSON.stringify(process.env.NOLU_ANALYTICS_ID ?? ''),
    // The account and update servers; empty means the build has none (sign-in and update
    // checks then say so or stay silent).
    __ACCOUNT_BASE_URL__: JSON.stringify(process.env.NOLU_ACCOUNT_BASE_URL ?? ''),
    __UPDATE_ENDPOINT__: JSON.stringify(process.env.NOLU_UPDATE_ENDPOINT ?? ''),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Nothing inline: the content security policy admits scripts from the page's origin only.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1500,
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'scripts/**/*.test.mjs'],
    // A test waits for what it checks, never for a time: the limit only ends a test that
    // hangs, and must not fail a slow render on a machine busy with other work.
    testTimeout: 60_000,
    // One wait limit for every findBy and waitFor (src/test/asyncWaits.ts).
    setupFiles: ['src/test/asyncWaits.ts'],
  },
});
