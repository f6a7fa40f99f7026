// The "common" tab: every tool as a link card, the most used first.
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { sortUsage, useAppStore } from '../stores/useAppStore';
import { orderCommonTools } from './cards';

export function CommonTools() {
  const { t } = useTranslation('home');
  const usageCounts = useAppStore((s) => s.usageCounts);
  return (
    <div className="grid grid-cols-3 gap-4 lg:grid-cols-4">
      {orderCommonTools(sortUsage(usageCounts)).map((tool) => {
        const Icon = tool.icon;
        return (
          <Link
            key={tool.id}
            to={tool.path}
            data-testid="common-tool"
            data-id={tool.id}
            className="flex items-start gap-3 rounded-xl border bg-card p-4 text-card-foreground transition-shadow hover:shadow-md"
          >
            <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-secondary">
              <Icon className="size-5" aria-hidden />
            </span>
            <span className="flex min-w-0 flex-col">
              <span className="font-medium">{t(tool.titleKey)}</span>
              <span className="line-clamp-2 text-xs opacity-70">{t(tool.descKey)}</span>
            </span>
          </Link>
        );
      })}
    </div>
  );
}
