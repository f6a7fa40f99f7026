// The compressor page on its own, for the browser test.
import CompressorPage from '../../../src/compressor/CompressorPage';
import { mountTaskPage } from './mountTaskPage';

mountTaskPage(CompressorPage);
