// The compressor page on its own, for the browser test.
import CompressorPage from '../../../src/pages/CompressorPage';
import { mountTaskPage } from './mountTaskPage';

mountTaskPage(CompressorPage);
