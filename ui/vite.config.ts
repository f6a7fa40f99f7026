/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The page is served from the shell's own origin, so every reference stays relative.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Nothing inline: the content security policy admits scripts from the page's origin only.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
});
