// Long names shortened in the middle; the full name is the hover title.

export function middleEllipsis(name: string, start = 6, end = 6): string {
  if (name.length <= start + end + 1) return name;
  return `${name.slice(0, start)}...${name.slice(name.length - end)}`;
}

export function NameDisplay({
  name,
  start = 6,
  end = 6,
  className = '',
}: {
  name: string;
  start?: number;
  end?: number;
  className?: string;
}) {
  return (
    <span title={name} className={`truncate ${className}`}>
      {middleEllipsis(name, start, end)}
    </span>
  );
}
