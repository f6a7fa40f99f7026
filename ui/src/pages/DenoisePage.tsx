// The route's page; the noise reduction page lives with its parts in denoise/.
export { default } from '../denoise/DenoisePage';
