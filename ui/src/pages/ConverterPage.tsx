// The route's page; the converter page lives with its parts in converter/.
export { default } from '../converter/ConverterPage';
