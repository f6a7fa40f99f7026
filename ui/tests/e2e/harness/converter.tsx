// The converter page on its own, with the page's bridge, language packs and toasts, for the
// browser test; the page's store is reachable as `window.__converterStore` so the test can
// read the argument records the entries hold.
import ConverterPage from '../../../src/converter/ConverterPage';
import { useConverterStore } from '../../../src/converter/converterStore';
import { mountTaskPage } from './mountTaskPage';

(window as unknown as { __converterStore: typeof useConverterStore }).__converterStore = useConverterStore;
mountTaskPage(ConverterPage);
