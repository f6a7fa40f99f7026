// Placeholder until the page is built.
export default function ForceUpdatePage() {
  return <div data-page="ForceUpdate" />;
}
