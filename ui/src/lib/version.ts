// The application's version, taken from ui/package.json when the page is built; the build
// refuses to configure when it differs from the project's version, which the native side uses.
declare const __APP_VERSION__: string;
export const APP_VERSION: string = typeof __APP_VERSION__ === 'string' ? __APP_VERSION__ : '0.0.0';

// Build settings of the usage analytics; both empty unless the build names them.
declare const __ANALYTICS_URL__: string;
declare const __ANALYTICS_ID__: string;
export const ANALYTICS_URL: string = typeof __ANALYTICS_URL__ === 'string' ? __ANALYTICS_URL__ : '';
export const ANALYTICS_MEASUREMENT_ID: string = typeof __ANALYTICS_ID__ === 'string' ? __ANALYTICS_ID__ : '';
