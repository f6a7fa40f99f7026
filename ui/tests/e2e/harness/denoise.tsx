// The noise reduction page on its own, for the browser test.
import DenoisePage from '../../../src/denoise/DenoisePage';
import { mountTaskPage } from './mountTaskPage';

mountTaskPage(DenoisePage);
