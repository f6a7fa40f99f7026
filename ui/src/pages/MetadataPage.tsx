// The route's page; the metadata editor lives with its parts in metadata/.
export { default } from '../metadata/MetadataPage';
