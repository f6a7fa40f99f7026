// The route's page; the compressor page lives with its parts in compressor/.
export { default } from '../compressor/CompressorPage';
